/*
 * Tests reading and writing outlines as OPML, Markdown, plain text and JSON, and turning the items
 * read into tasks. readOutline parses text into OutlineItems or an error with a reason.
 * outlineToTasks assigns ids, depths, parents and positions, and parses the title tokens (#tag,
 * !priority, @person, /date) against a DateContext. The writers turn tasks back into text. The
 * fixture pins the time zone and "today", so written and relative dates resolve the same way on
 * every machine.
 */
#include "core/tree.h"
#include "native/native_host.h"
#include "outline/outline.h"
#include "tests/fakes.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

using testing::ScopedTimeZone;

class OutlineTest : public ::testing::Test {
protected:
    // This is declared before calendar_ and today_, so TZ is set before they compute any midnight.
    // Members initialise in declaration order and are destroyed in reverse, so TZ is restored
    // last.
    ScopedTimeZone zone_{"Europe/Berlin"};
    LocalCalendar calendar_;
    // Monday 10 March 2025, 11:00.
    DateContext today_{*calendar_.midnightOf({2025, 3, 10}) + TimeMs{11} * 3'600'000, &calendar_};
    testing::SequentialIdSource ids_;

    /// A bucket as a person builds it: every status, every token, three levels, and a note with
    /// formatting, a list and characters that need escaping in every format.
    TaskList fixture() {
        struct Row {
            int depth;
            const char* title;
            Status status;
            const char* notes;
        };
        // Depths 0, 1, 2, 1, 0, 0 give one three-level branch. The titles carry tokens in mixed
        // case and characters that OPML must escape.
        const Row rows[] = {
            {0, "Launch <beta> & \"friends\" #Ops !high @Maya /12-03-2025", Status::InProgress,
             "<p><strong>Bold</strong> and "
             "<em>it&amp;alic</em></p><ul><li><p>one</p></li><li><p>two</p></li></ul>"
             "<pre><code>const n = 1;\nlog(n);</code></pre>"},
            {1, "Draft the post #writing", Status::Draft, nullptr},
            {2, "Ask legal !l /2025-03-20", Status::Todo, nullptr},
            {1, "Ship it !med", Status::Complete, nullptr},
            {0, "Released thing #ops #ui-kit", Status::Released, nullptr},
            {0, "Plain, no tokens; 'quotes' and émoji 🎉", Status::Todo, "<p>a line</p><p>second line</p>"},
        };
        // A default placement puts the items at the top level of the list.
        OutlinePlacement placement;
        std::vector<OutlineItem> items;
        for (const auto& row : rows) {
            OutlineItem item;
            item.depth = row.depth;
            item.title = row.title;
            item.status = row.status;
            if (row.notes) {
                item.notes = std::string(row.notes);
            }
            items.push_back(std::move(item));
        }
        // Ids come from the fixture's sequential source, so each call yields new ids.
        return outlineToTasks(items, placement, today_, ids_);
    }

    TaskList import(std::string_view text, OutlineFormat format, const OutlineLimits& limits = {}) {
        auto read = readOutline(text, format, limits);
        EXPECT_TRUE(read) << read.error;
        // On a read failure the test is already marked failed, but it goes on with an empty list
        // so that size checks report the failure too.
        if (!read) {
            return {};
        }
        return outlineToTasks(*read.value, {}, today_, ids_);
    }

    std::string readError(std::string_view text, OutlineFormat format, const OutlineLimits& limits = {}) {
        auto read = readOutline(text, format, limits);
        // Only the first 80 characters of an accepted input are printed, which keeps the large
        // hostile inputs out of the output.
        EXPECT_FALSE(read) << "accepted: " << text.substr(0, 80);
        return read.error;
    }
};

TEST_F(OutlineTest, FixtureIsAWellFormedTreeWithParsedTokens) {
    TaskList tasks = fixture();
    ASSERT_EQ(tasks.size(), 6u);
    EXPECT_EQ(findInvariantViolation(tasks), std::nullopt);
    // Tokens are lowercased when parsed: #Ops becomes the tag ops and the @ token a lowercase
    // assignee. The title itself keeps its original text.
    EXPECT_EQ(tasks[0]->tags, std::vector<std::string>{"ops"});
    EXPECT_EQ(tasks[0]->priority, Priority::High);
    EXPECT_EQ(tasks[0]->assignee, "maya");
    // The /dd-mm-yyyy token resolves to local midnight of that day.
    EXPECT_EQ(tasks[0]->dueDate, calendar_.midnightOf({2025, 3, 12}));
    // Depth 2 under depth 1 makes row 3 a child of row 2. Row 4 steps back to depth 1, so its
    // parent is row 1.
    EXPECT_EQ(tasks[2]->parentId, tasks[1]->id);
    EXPECT_EQ(tasks[3]->parentId, tasks[0]->id);
}

// Each instance pairs a format with whether it preserves exact status and notes.
struct RoundTrip {
    OutlineFormat format;
    bool keepsNotesAndStatus; // Markdown keeps only done-ness, and notes as text
};

// Mixes the fixture into a value-parameterised suite, so each format case reuses it.
class OutlineRoundTrip : public OutlineTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(OutlineRoundTrip, ExportThenImportGivesTheSameTree) {
    const RoundTrip& param = GetParam();
    TaskList original = fixture();
    std::string text;
    // Text uses the Markdown writer. Only Opml, Json and Markdown are instantiated below.
    switch (param.format) {
    case OutlineFormat::Opml:
        text = writeOpml("Plans & <ideas>", original, calendar_);
        break;
    case OutlineFormat::Markdown:
    case OutlineFormat::Text:
        text = writeMarkdown(original);
        break;
    case OutlineFormat::Json:
        text = taskListToJsonText(original);
        break;
    }
    TaskList back = import(text, param.format);
    ASSERT_EQ(back.size(), original.size()) << text;
    EXPECT_EQ(findInvariantViolation(back), std::nullopt);
    for (std::size_t i = 0; i < original.size(); ++i) {
        SCOPED_TRACE(original[i]->title);
        const Task& a = *original[i];
        const Task& b = *back[i];
        // Import always draws new ids from ids_, so no original id can match.
        EXPECT_NE(a.id, b.id) << "imported tasks get new ids";
        EXPECT_EQ(b.depth, a.depth);
        EXPECT_EQ(b.title, a.title);
        EXPECT_EQ(b.tags, a.tags);
        EXPECT_EQ(b.priority, a.priority);
        EXPECT_EQ(b.dueDate, a.dueDate);
        EXPECT_EQ(b.assignee, a.assignee);
        // isDone compares only done-ness, the part of status that every format keeps.
        EXPECT_EQ(isDone(b.status), isDone(a.status));
        if (param.keepsNotesAndStatus) {
            EXPECT_EQ(b.status, a.status);
            EXPECT_EQ(b.notes, a.notes);
        }
    }
    // The Markdown note comes back flattened: list items become bullet paragraphs and each code
    // line becomes its own paragraph, while &amp; stays escaped in the HTML.
    if (!param.keepsNotesAndStatus) {
        // The note travels as indented text under its item.
        EXPECT_EQ(back[0]->notes,
                  "<p>Bold and it&amp;alic</p><p>• one</p><p>• two</p><p>const n = 1;</p><p>log(n);</p>");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OutlineRoundTrip,
                         ::testing::Values(RoundTrip{OutlineFormat::Opml, true},
                                           RoundTrip{OutlineFormat::Json, true},
                                           RoundTrip{OutlineFormat::Markdown, false}),
                         [](const auto& param) {
                             // Names each instance after its format, so failing test names end in
                             // the format's name.
                             return std::string(outlineFormatName(param.param.format));
                         });

TEST_F(OutlineTest, MarkdownWritesCheckboxesAndNotesAsIndentedText) {
    std::string markdown = writeMarkdown(fixture());
    // This takes the first two lines. The first is the item with an unchecked box, used for an
    // in-progress task. The second is its note as plain text indented two spaces, with tags
    // stripped and &amp; decoded.
    EXPECT_EQ(markdown.substr(0, markdown.find('\n', markdown.find('\n') + 1)),
              "- [ ] Launch <beta> & \"friends\" #Ops !high @Maya /12-03-2025\n  Bold and it&alic");
    // Complete and Released both write [x]. Each level adds two spaces, so depth 2 starts with
    // four.
    EXPECT_NE(markdown.find("  - [x] Ship it !med\n"), std::string::npos);
    EXPECT_NE(markdown.find("- [x] Released thing"), std::string::npos);
    EXPECT_NE(markdown.find("    - [ ] Ask legal"), std::string::npos);
}

TEST_F(OutlineTest, OpmlWritesFieldsAsAttributes) {
    std::string opml = writeOpml("Plans", fixture(), calendar_);
    EXPECT_NE(opml.find("<opml version=\"2.0\">"), std::string::npos);
    // Attributes follow text in a fixed order. Status is written in snake case, the due date as
    // year-month-day and notes as escaped HTML.
    EXPECT_NE(
        opml.find(R"(text="Launch &lt;beta&gt; &amp; &quot;friends&quot; #Ops !high @Maya /12-03-2025" )"
                  R"(status="in_progress" priority="high" dueDate="2025-03-12" tags="ops" assignee="maya" )"
                  R"(notes="&lt;p&gt;)"),
        std::string::npos)
        << opml;
    // A newline inside the note is written as a character reference. A literal newline in an XML
    // attribute would be normalised to a space on reading.
    EXPECT_NE(opml.find("&#10;log(n);"), std::string::npos);
}

TEST_F(OutlineTest, OpmlFromOtherOutlinersTakesAttributesAsTokens) {
    // Only text, _note, status and the token attributes are read; created, colour and the CDATA
    // body are ignored. The attributes become tokens appended to the title, so their values then
    // parse like typed tokens.
    TaskList tasks = import(R"(<?xml version="1.0" encoding="utf-8"?>
<!-- written elsewhere -->
<opml version="2.0"><head><title>x</title><expansionState>1</expansionState></head>
<body>
  <outline text="Plan trip" _note="Bring&#10;passports" created="Mon, 01 Jan 2024" priority="h" tags="travel, #Family">
    <outline text="Book flights" dueDate="2025-04-01" assignee="@Ana" status="complete" colour="red"/>
    <outline text="Pack" dueDate="the day after payday"/>
    <outline text="Hotel" dueDate="31-31-2025x"/>
  </outline>
  <outline text="Unknown status" status="blocked"><![CDATA[ignored <text>]]></outline>
</body></opml>)",
                            OutlineFormat::Opml);
    ASSERT_EQ(tasks.size(), 5u);
    // priority="h" becomes !high. The comma-separated tags, with or without #, become lowercase
    // #tags.
    EXPECT_EQ(tasks[0]->title, "Plan trip !high #travel #family");
    EXPECT_EQ(tasks[0]->tags, (std::vector<std::string>{"travel", "family"}));
    EXPECT_EQ(tasks[0]->notes, "<p>Bring</p><p>passports</p>");
    // An ISO dueDate is rewritten in the title as a /day-month-year token. The assignee keeps its
    // @ and its case in the title.
    EXPECT_EQ(tasks[1]->title, "Book flights @Ana /01-04-2025");
    EXPECT_EQ(tasks[1]->dueDate, calendar_.midnightOf({2025, 4, 1}));
    EXPECT_EQ(tasks[1]->status, Status::Complete);
    // Dates that cannot be read stay as text and set nothing.
    EXPECT_EQ(tasks[2]->title, "Pack the day after payday");
    EXPECT_EQ(tasks[2]->dueDate, std::nullopt);
    EXPECT_EQ(tasks[3]->title, "Hotel 31-31-2025x");
    EXPECT_EQ(tasks[3]->dueDate, std::nullopt);
    // An unknown status falls back to Draft, and the item stays at the top level.
    EXPECT_EQ(tasks[4]->status, Status::Draft);
    EXPECT_EQ(tasks[4]->depth, 0);
}

TEST_F(OutlineTest, TextTakesATabOrEachTwoSpacesAsOneLevel) {
    TaskList tasks =
        import("Groceries /tmr\n\tMilk\n    Cheese #dairy\n\n  Bread\nCall Bo @bo\n\t\t\tToo deep\n",
               OutlineFormat::Text);
    // A tab is one level and four spaces are two. The blank line is skipped and two spaces give
    // one level. Three tabs after a depth-0 line clamp to depth 1.
    ASSERT_EQ(tasks.size(), 6u);
    std::vector<int> depths;
    for (const auto& task : tasks) {
        depths.push_back(task.get()->depth);
    }
    // A jump of several levels is one step down.
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 1, 0, 1}));
    // /tmr resolves to the day after today_ and is rewritten in the title as a /day-month-year
    // token.
    EXPECT_EQ(tasks[0]->title, "Groceries /11-03-2025");
    EXPECT_EQ(tasks[0]->dueDate, calendar_.midnightOf({2025, 3, 11}));
    EXPECT_EQ(tasks[2]->tags, std::vector<std::string>{"dairy"});
    EXPECT_EQ(tasks[4]->assignee, "bo");
    EXPECT_EQ(findInvariantViolation(tasks), std::nullopt);
}

TEST_F(OutlineTest, MarkdownReadsCheckboxesNestingAndNotes) {
    TaskList tasks =
        import("# Sprint\n\n- [ ] Write spec\n    details here\n    - [X] Outline\n    * [x] Review\n"
               "1. numbered\n- plain item\n  - [ ]\n",
               OutlineFormat::Markdown);
    // The heading becomes its own item, and the indented plain line becomes the previous item's
    // note. The empty checkbox item still counts, giving seven tasks.
    ASSERT_EQ(tasks.size(), 7u);
    EXPECT_EQ(tasks[0]->title, "Sprint");
    EXPECT_EQ(tasks[1]->title, "Write spec");
    EXPECT_EQ(tasks[1]->status, Status::Todo);
    EXPECT_EQ(tasks[1]->notes, "<p>details here</p>");
    EXPECT_EQ(tasks[2]->depth, 1);
    EXPECT_EQ(tasks[2]->status, Status::Complete);
    EXPECT_EQ(tasks[3]->depth, 1);
    // An ordered list marker is accepted like a bullet.
    EXPECT_EQ(tasks[4]->title, "numbered");
    EXPECT_EQ(tasks[4]->depth, 0);
    EXPECT_EQ(tasks[5]->status, Status::Draft);
    EXPECT_EQ(tasks[6]->title, "");
    EXPECT_EQ(tasks[6]->depth, 1);
}

TEST_F(OutlineTest, PlacementPutsTheOutlineUnderAParentBetweenTwoPositions) {
    auto read = readOutline("a\n  b\nc", OutlineFormat::Text);
    ASSERT_TRUE(read);
    // The fields are the depth, the parent's id and the two positions to fit between.
    OutlinePlacement placement{2, std::string("parent"), 1000.0, 2000.0};
    TaskList tasks = outlineToTasks(*read.value, placement, today_, ids_);
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0]->depth, 2);
    EXPECT_EQ(tasks[0]->parentId, "parent");
    EXPECT_EQ(tasks[1]->parentId, tasks[0]->id);
    // Only top-level outline items take the placement's parent; nested items hang under their
    // imported parent.
    EXPECT_EQ(tasks[2]->parentId, "parent");
    // Three tasks split the 1000-wide gap into four steps of 250, so the first task lands at 1250
    // and the third at 1750.
    EXPECT_EQ(tasks[0]->pos, 1250);
    EXPECT_EQ(tasks[2]->pos, 1750);
}

TEST_F(OutlineTest, HostileFilesAreRefusedWithAReason) {
    // Refused at the DOCTYPE itself, before any entity is expanded.
    const std::string bomb =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;">]>)"
        R"(<opml version="2.0"><body><outline text="&lol2;"/></body></opml>)";
    const std::string external = R"(<?xml version="1.0"?><!DOCTYPE opml SYSTEM "file:///etc/passwd">)"
                                 R"(<opml><body/></opml>)";
    // Each pass adds one nested outline, or one line indented two spaces more than the last. 1001
    // passes give 1001 levels, one past the limit.
    std::string deepOpml = "<opml><body>";
    std::string deepText;
    std::string deepMarkdown;
    for (int i = 0; i < 1001; ++i) {
        deepOpml += "<outline text=\"x\">";
        deepText += std::string(static_cast<std::size_t>(2 * i), ' ') + "x\n";
        deepMarkdown += std::string(static_cast<std::size_t>(2 * i), ' ') + "- x\n";
    }
    std::string many;
    // 50001 lines are one past the task limit.
    for (int i = 0; i < 50001; ++i) {
        many += "t\n";
    }
    struct Case {
        std::string text;
        OutlineFormat format;
        const char* reason;
    };
    // reason only has to appear somewhere in the error, so messages may add context around it.
    const Case cases[] = {
        {bomb, OutlineFormat::Opml, "document type declarations are not accepted"},
        {external, OutlineFormat::Opml, "document type declarations are not accepted"},
        {R"(<opml><body><outline text="&xxe;"/></body></opml>)", OutlineFormat::Opml, "is not defined"},
        {deepOpml, OutlineFormat::Opml, "nesting deeper than 1000 levels"},
        {deepText, OutlineFormat::Text, "nesting deeper than 1000 levels"},
        {deepMarkdown, OutlineFormat::Markdown, "nesting deeper than 1000 levels"},
        {many, OutlineFormat::Text, "more than 50000 tasks"},
        {std::string("\xFF\xFEh\0i", 5), OutlineFormat::Text, "UTF-16"},
        {"caf\xE9 au lait", OutlineFormat::Markdown, "not valid UTF-8"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><opml/>", OutlineFormat::Opml, "only UTF-8"},
        {"<opml><body><outline text=\"x\"></body></opml>", OutlineFormat::Opml, "closes no open element"},
        {"<html><body/></html>", OutlineFormat::Opml, "not <opml>"},
        {"<opml><body><outline text=x/></body></opml>", OutlineFormat::Opml, "without quotes"},
        {"<opml><body>", OutlineFormat::Opml, "never closed"},
        {"just text", OutlineFormat::Opml, "text outside"},
        {"[{\"id\":1}]", OutlineFormat::Json, "task 0"},
        {"{\"tasks\":[]}", OutlineFormat::Json, "expected a list of tasks"},
        {"[", OutlineFormat::Json, "not valid JSON"},
    };
    for (const auto& c : cases) {
        std::string error = readError(c.text, c.format);
        EXPECT_NE(error.find(c.reason), std::string::npos) << "got: " << error;
    }
    // The input is 12 bytes against a 10-byte limit, and the message names the limit.
    OutlineLimits small;
    small.maxBytes = 10;
    EXPECT_NE(readError("a\nb\nc\nd\ne\nf\n", OutlineFormat::Text, small).find("larger than 10 bytes"),
              std::string::npos);
}

TEST_F(OutlineTest, PasteDetection) {
    // A single trailing newline does not make text multi-line; a newline between two lines does.
    EXPECT_FALSE(isMultiLineText("one line\n"));
    EXPECT_TRUE(isMultiLineText("one\ntwo"));
    EXPECT_EQ(detectOutlineFormat("a\n  b"), OutlineFormat::Text);
    // A checkbox item after the first line marks Markdown. Leading whitespace before the XML
    // declaration still detects OPML.
    EXPECT_EQ(detectOutlineFormat("intro\n  - [ ] b"), OutlineFormat::Markdown);
    EXPECT_EQ(detectOutlineFormat("  <?xml version=\"1.0\"?><opml/>"), OutlineFormat::Opml);
}

} // namespace
} // namespace nubo
