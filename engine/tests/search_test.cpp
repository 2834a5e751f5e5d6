/*
 * Exercises search from text to ranked results on a fixed Monday, 10 March 2025, 11:00 in Berlin.
 * The tokenizer and parseQuery are checked alone first. Next, SearchIndex is checked on its own:
 * how a query term expands to indexed terms by prefix or edit distance, and the exact BM25-style
 * scores with field boosts. Then search runs over the fixture list, joining free text with tag,
 * priority and date filters, capping shown results while counting all. Finally, an index patched
 * through many list changes must answer exactly as one rebuilt from scratch.
 */
#include "search/search.h"
#include "search/search_text.h"
#include "search_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace nubo {
namespace {

using testing::idsOf;
using testing::TaskSpec;
using testing::Today;

// tokenize yields terms that need toUtf8 to compare, so this turns them back into UTF-8 and lets
// every expectation be a plain string literal.
std::vector<std::string> utf8Terms(std::string_view text) {
    std::vector<std::string> terms;
    for (const auto& term : tokenize(text)) {
        terms.push_back(toUtf8(term));
    }
    return terms;
}

// Hyphens, underscores, CR/LF, no-break and ideographic spaces, dashes, guillemets and CJK commas
// and full stops all cut terms. Latin, Greek and Cyrillic capitals are lowered with their accents
// kept. A run of CJK text with no separator stays one term, and an emoji stays glued to the
// letters after it. Text with only separators gives no terms.
TEST(SearchText, CutsAtSeparatorsAndPunctuationAndLowercases) {
    struct Case {
        std::string text;
        std::vector<std::string> terms;
    };
    const std::vector<Case> cases = {
        {"Fix login-page, NOW!", {"fix", "login", "page", "now"}},
        {"#ui !h @maya /10-03-2025", {"ui", "h", "maya", "10", "03", "2025"}},
        {"snake_case\r\nnext", {"snake", "case", "next"}},
        {"Crème Brûlée ÉCOLE Ørsted", {"crème", "brûlée", "école", "ørsted"}},
        {"ΚΑΛΗΜΕΡΑ Σπίτι", {"καλημερα", "σπίτι"}},
        {"ПРИВЕТ, Ёлка", {"привет", "ёлка"}},
        {"🚀 Launch 🚀day", {"🚀", "launch", "🚀day"}},
        {"日本語のタスク、完了。", {"日本語のタスク", "完了"}},
        {"a\u00A0b\u3000c\u2014d«e»", {"a", "b", "c", "d", "e"}},
        // Symbols are not punctuation: they stay inside the term.
        {"c++ 1+1=2 $5", {"c++", "1+1=2", "$5"}},
        {"\xFF\xC3 ok", {"\uFFFD\uFFFD", "ok"}},
        {"  ,;  ", {}},
    };
    // Streaming the text into the failure message identifies which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Terms(c.text), c.terms) << c.text;
    }
}

// Tags are lowered and priority words may be short ("h", "med"). Unknown ones such as "!x" or
// "!highest" are dropped. Date words are kept as typed even when no date filter accepts them
// ("tmr"). A bare sigil or one inside a word stays in the free text, whose whitespace, ideographic
// space included, collapses to single spaces.
TEST(SearchQuery, SplitsFreeTextFromFilters) {
    struct Case {
        std::string text;
        ParsedQuery expected;
    };
    const std::vector<Case> cases = {
        {"  #UI !h   login  page ", {"login page", {"ui"}, {Priority::High}, {}}},
        {"!x", {"", {}, {}, {}}},
        {"!MED !low !highest", {"", {}, {Priority::Medium, Priority::Low}, {}}},
        {"/Overdue /today /tmr", {"", {}, {}, {"overdue", "today", "tmr"}}},
        {"# ! / a#b", {"# ! / a#b", {}, {}, {}}},
        {"ship\u3000it", {"ship it", {}, {}, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseQuery(c.text), c.expected) << c.text;
    }
}

TEST(SearchIndex, ReachesTermsByPrefixAndWithinTheEditDistance) {
    // Pins the edit allowance at these term lengths: none below three letters, one up to seven,
    // two from eight, six at forty.
    EXPECT_EQ(fuzzyDistanceFor(2), 0);
    EXPECT_EQ(fuzzyDistanceFor(3), 1);
    EXPECT_EQ(fuzzyDistanceFor(7), 1);
    EXPECT_EQ(fuzzyDistanceFor(8), 2);
    EXPECT_EQ(fuzzyDistanceFor(40), 6);

    Today today;
    SearchIndex index;
    index.update(
        today.list({{"1", "Deploy deployment deep"}, {"2", "Debug display"}, {"3", "Review café menu"}}));
    // Weight of a prefix hit: length of the indexed term against the characters it has beyond the
    // query, e.g. "deplo"→"deploy" is 0.375·6/(6+0.3·1) ≈ 0.357.
    auto weight = [](double length, double extra) { return 0.375 * length / (length + 0.3 * extra); };
    // Weight of an edit-distance hit from the matched term's length, e.g. "deploi"→"deploy" is
    // 0.45·6/7 ≈ 0.386. An exact term weighs 1.0, and every expectation lists matches in falling
    // weight.
    auto fuzzy = [](double length, double distance) { return 0.45 * length / (length + distance); };

    // A term reached both ways counts as a prefix.
    EXPECT_EQ(index.expand(U"deplo"),
              (std::vector<TermMatch>{{U"deploy", weight(6, 1)}, {U"deployment", weight(10, 5)}}));
    // "deploi" is not a prefix of anything, and "deployment" lies five edits away, beyond the one
    // allowed for six letters.
    EXPECT_EQ(index.expand(U"deploi"), (std::vector<TermMatch>{{U"deploy", fuzzy(6, 1)}}));
    EXPECT_EQ(index.expand(U"deploy"),
              (std::vector<TermMatch>{{U"deploy", 1.0}, {U"deployment", weight(10, 4)}}));
    // Three letters allow one edit; two letters allow none.
    EXPECT_EQ(index.expand(U"dep"),
              (std::vector<TermMatch>{
                  {U"deep", fuzzy(4, 1)}, {U"deploy", weight(6, 3)}, {U"deployment", weight(10, 7)}}));
    // With no edits allowed, only the prefix hits deploy, deployment, deep and debug remain;
    // display starts "di".
    EXPECT_EQ(index.expand(U"de").size(), 4u);
    // Accents are not folded: "café" is reached only as one edit from "cafe".
    EXPECT_EQ(index.expand(U"cafe"), (std::vector<TermMatch>{{U"café", fuzzy(4, 1)}}));
    EXPECT_EQ(index.expand(U"xyz"), std::vector<TermMatch>{});
}

TEST(SearchIndex, ScoresWithBm25PlusFieldBoostsAndTheNumberOfTermsMatched) {
    Today today;
    SearchIndex index;
    index.update(today.list({{"1", "alpha beta"}, {"2", "alpha"}, {"3", "gamma", {"alpha"}}}));

    // Title: 3 documents, 2 hold "alpha", average length 4/3. Tags: 1 of 3 holds it, average 1/3.
    auto relevance = [](double n, double f, double length, double average) {
        // BM25+ with N = 3 documents, k1 = 1.2, b = 0.7 and a floor of 0.5. For task 2's title:
        // idf = ln 1.6 ≈ 0.470, length norm 0.3+0.7·0.75 = 0.825, frequency part 0.5+2.2/1.99 ≈
        // 1.606, giving ≈ 0.755.
        double idf = std::log(1 + (3 - n + 0.5) / (n + 0.5));
        return idf * (0.5 + f * 2.2 / (f + 1.2 * (0.3 + 0.7 * length / average)));
    };
    auto hits = index.query("alpha");
    // Sorting by list position lines each hit up with its task, whatever the ranking order.
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.listIndex < b.listIndex; });
    ASSERT_EQ(hits.size(), 3u);
    // Title hits carry a boost of 2, so task 2 scores about 2·0.755 ≈ 1.51.
    EXPECT_DOUBLE_EQ(hits[0].score, 2 * relevance(2, 1, 2, 4.0 / 3));
    EXPECT_DOUBLE_EQ(hits[1].score, 2 * relevance(2, 1, 1, 4.0 / 3));
    // Task 3 matches only through its tag, which carries a 1.5 boost and is scored against tag
    // statistics.
    EXPECT_DOUBLE_EQ(hits[2].score, 1.5 * relevance(1, 1, 1, 1.0 / 3));

    // Two distinct terms matched double the sum; a repeated term adds again but counts once.
    hits = index.query("alpha BETA");
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.listIndex < b.listIndex; });
    EXPECT_DOUBLE_EQ(hits[0].score, 2 * (2 * relevance(2, 1, 2, 4.0 / 3) + 2 * relevance(1, 1, 2, 4.0 / 3)));
    hits = index.query("alpha alpha");
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.listIndex < b.listIndex; });
    // Task 2 gets the title score once per occurrence in the query, while the distinct-term factor
    // stays 1.
    EXPECT_DOUBLE_EQ(hits[1].score, 2 * 2 * relevance(2, 1, 1, 4.0 / 3));

    // A repeated word raises the frequency, not the field's length (distinct terms: 2 and 1).
    SearchIndex repeated;
    // Only two documents here, so "alpha" in one of them gives idf ln(1+1.5/1.5) = ln 2, with
    // frequency 2, length 2 and average 1.5.
    repeated.update(today.list({{"1", "alpha alpha beta"}, {"2", "gamma"}}));
    hits = repeated.query("alpha");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_DOUBLE_EQ(hits[0].score,
                     2 * std::log(1 + 1.5 / 1.5) * (0.5 + 2 * 2.2 / (2 + 1.2 * (0.3 + 0.7 * 2 / 1.5))));

    hits = index.query("alp");
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.listIndex < b.listIndex; });
    // The prefix weight 0.375·5/(5+0.3·2), for "alpha" reached from "alp", scales task 2's whole
    // title score.
    EXPECT_DOUBLE_EQ(hits[1].score, 0.375 * 5 / (5 + 0.3 * 2) * 2 * relevance(2, 1, 1, 4.0 / 3));
}

class SearchFixture : public ::testing::Test {
protected:
    Today today;
    // Due days are counted from Monday 10 March, so the dates typed into the titles agree with
    // dueInDays: 0 is 10-03, −1 is 09-03, 4 is Friday 14-03, −3 is Friday 07-03.
    TaskListPtr tasks = today.list({
        {"deploy", "Deploy API to staging #ops !high /10-03-2025", {"ops"}, Priority::High, 0},
        {"fix", "Fix login page layout #ui !h /09-03-2025", {"ui"}, Priority::High, -1},
        {"rate", "Login rate limiting #backend !medium", {"backend"}, Priority::Medium},
        {"notes", "Write release notes #docs /14-03-2025", {"docs"}, std::nullopt, 4},
        {"review", "Review login copy #ui !low /07-03-2025", {"ui"}, Priority::Low, -3, Status::Complete},
        {"offsite", "Plan offsite with @maya", {}, std::nullopt, std::nullopt, Status::Todo, "maya"},
        {"checklist", "Deployment checklist #ops", {"ops"}},
        {"docs",
         "Update docs for login flow #docs #ui !high /07-03-2025",
         {"docs", "ui"},
         Priority::High,
         -3},
        {"bank", "Call the bank /11-03-2025", {}, std::nullopt, 1},
        {"cafe", "Café with Søren 🚀 日本語のタスク"},
    });
    SearchIndex index;

    // The index is filled only by search, which the results show answers for the list it is given,
    // even after tasks is replaced.
    SearchResult run(std::string_view query) { return search(index, tasks, query, today.context()); }
};

TEST_F(SearchFixture, RanksAndFiltersQueries) {
    struct Case {
        std::string query;
        std::vector<std::string> ids;
        std::size_t count;
    };
    // Several filters of one kind widen the match (/overdue or /today), while filters of different
    // kinds narrow it (/mon with !high). Completed tasks are not left out. A query without free
    // text or a usable filter counts all ten tasks but shows eight, in list order. Only dd-mm-yyyy
    // dates parse, and title words such as "maya" and "medium" stay searchable once the tokenizer
    // strips their sigils.
    const std::vector<Case> cases = {
        {"   ", {}, 0},
        // A lone "#" is free text without a single term.
        {"#", {}, 0},
        // The shorter title outweighs the closer term.
        {"deplo", {"checklist", "deploy"}, 2},
        {"deploi", {"deploy"}, 1},
        {"#ui !h login", {"fix", "docs"}, 2},
        {"login #UI", {"review", "fix", "docs"}, 3},
        {"!x", {"deploy", "fix", "rate", "notes", "review", "offsite", "checklist", "docs"}, 10},
        {"!x #ops", {"deploy", "checklist"}, 2},
        {"/overdue /today", {"deploy", "fix", "review", "docs"}, 4},
        {"/tomorrow", {"bank"}, 1},
        {"/tmr", {}, 0},
        {"/fri", {"notes", "review", "docs"}, 3},
        {"/07-03-2025", {"review", "docs"}, 2},
        {"/2025-03-07", {}, 0},
        {"/yesterday", {"fix"}, 1},
        {"/mon !high", {"deploy"}, 1},
        {"maya", {"offsite"}, 1},
        {"medium", {"rate"}, 1},
        {"cafe", {"cafe"}, 1},
        {"søren", {"cafe"}, 1},
        {"日本語", {"cafe"}, 1},
        {"🚀", {"cafe"}, 1},
        {"nothing-like-this", {}, 0},
    };
    for (const auto& c : cases) {
        SearchResult result = run(c.query);
        EXPECT_EQ(idsOf(result.results), c.ids) << c.query;
        EXPECT_EQ(result.totalCount, c.count) << c.query;
        for (std::size_t i = 0; i < result.results.size(); ++i) {
            // indices[i] must point at the list slot holding results[i].
            EXPECT_EQ((*tasks)[result.indices[i]], result.results[i]);
        }
    }
}

TEST_F(SearchFixture, ShowsEightOfManyAndCountsThemAll) {
    std::vector<TaskSpec> specs;
    specs.reserve(25);
    for (int i = 0; i < 25; ++i) {
        specs.push_back({"t" + std::to_string(i), i < 20 ? "Weekly report " + std::to_string(i) : "Other"});
    }
    // Replacing the list after construction is enough; the next search reindexes it.
    tasks = today.list(specs);
    SearchResult result = run("report");
    EXPECT_EQ(result.results.size(), 8u);
    EXPECT_EQ(result.totalCount, 20u);
    // Equal scores keep list order.
    EXPECT_EQ(result.results.front()->id, "t0");
    EXPECT_EQ(result.results.back()->id, "t7");
}

TEST(SearchDates, MatchesFilterWords) {
    Today today;
    struct Case {
        std::optional<int> due;
        std::string filter;
        bool matches;
    };
    // Weekday words match that weekday on either side of today (both Fridays, or Monday 0 and +7).
    // "overdue" means strictly before today. The long word "monday", "tmr", an empty word and a
    // missing due date never match.
    const std::vector<Case> cases = {
        {0, "today", true},
        {1, "today", false},
        {1, "tomorrow", true},
        {-1, "yesterday", true},
        {-1, "overdue", true},
        {0, "overdue", false},
        {-400, "overdue", true},
        {4, "fri", true},
        {-3, "fri", true},
        {-3, "thu", false},
        {0, "mon", true},
        {7, "mon", true},
        {4, "14-03-2025", true},
        {4, "15-03-2025", false},
        {4, "2025-03-14", false},
        {1, "tmr", false},
        {std::nullopt, "today", false},
        {0, "monday", false},
        {0, "", false},
    };
    for (const auto& c : cases) {
        std::optional<TimeMs> due;
        if (c.due) {
            due = today.day(*c.due);
        }
        EXPECT_EQ(dateFilterMatches(due, c.filter, today.context()), c.matches)
            << c.filter << " " << c.due.value_or(99);
    }
    // Out-of-range days roll over like the dates typed into titles.
    EXPECT_TRUE(dateFilterMatches(today.calendar.midnightOf({2025, 3, 3}), "31-02-2025", today.context()));
    // Across the change to summer time, a due date is still its own calendar day.
    EXPECT_TRUE(dateFilterMatches(today.calendar.midnightOf({2025, 3, 30}), "sun", today.context()));
    EXPECT_TRUE(dateFilterMatches(today.calendar.midnightOf({2025, 3, 30}), "30-03-2025", today.context()));
}

// The index patched record by record must answer exactly as one built from scratch.
TEST(SearchIndexUpdates, PatchesMatchARebuild) {
    Today today;
    const std::vector<std::string> words = {"deploy", "login", "report", "review", "fix",  "design", "café",
                                            "api",    "docs",  "plan",   "ship",   "test", "release"};
    // A fixed seed makes every title, tag and edit position the same on each run, so a failing
    // step can be replayed.
    std::mt19937 random(7);
    auto title = [&] {
        std::string text;
        // Each word is followed by a space, so titles end in a separator that the tokenizer drops.
        for (int n = 0; n < 2 + static_cast<int>(random() % 4); ++n) {
            text += words[random() % words.size()] + " ";
        }
        return text;
    };
    std::vector<TaskSpec> specs;
    specs.reserve(60);
    for (int i = 0; i < 60; ++i) {
        specs.push_back({"t" + std::to_string(i), title(), {words[random() % 4]}});
    }
    TaskListPtr list = today.list(specs);
    SearchIndex patched;
    patched.update(list);
    // Taken after the first full build, so later growth can only come from rebuilds during the
    // patches.
    const std::size_t rebuilds = patched.rebuildCount();
    int nextId = 1000;
    for (int step = 0; step < 60; ++step) {
        // Copying the list keeps every untouched entry the same task the patched index already
        // saw, so only the one change needs patching.
        TaskList next = *list;
        std::size_t at = random() % next.size();
        // Steps cycle through retitling, inserting and erasing, twenty of each, with positions
        // shifting for everything after an insert or erase.
        switch (step % 3) {
        case 0: {
            Task changed = *next[at];
            changed.title = title();
            next[at] = makeTask(std::move(changed));
            break;
        }
        case 1:
            next.insert(next.begin() + static_cast<std::ptrdiff_t>(at),
                        today.make({"t" + std::to_string(nextId++), title(), {"ship"}, Priority::Low}));
            break;
        default:
            next.erase(next.begin() + static_cast<std::ptrdiff_t>(at));
        }
        list = makeList(std::move(next));
        patched.update(list);
        SearchIndex fresh;
        fresh.update(list);
        // The queries cover an exact term, a prefix, a one-edit typo, two terms, non-ASCII text
        // and a one-letter prefix reaching many terms.
        for (std::string query : {"deploy", "log", "revew", "ship low", "café design", "d"}) {
            auto a = patched.query(query);
            auto b = fresh.query(query);
            // Both sides are put in rankedBefore order, so equal scores cannot differ just through
            // the order the index returns them.
            std::sort(a.begin(), a.end(), rankedBefore);
            std::sort(b.begin(), b.end(), rankedBefore);
            ASSERT_EQ(a.size(), b.size()) << query << " at step " << step;
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].listIndex, b[i].listIndex) << query << " at step " << step;
                // A relative tolerance absorbs last-bit differences, since the two indexes may sum
                // the same parts in a different order.
                EXPECT_NEAR(a[i].score, b[i].score, 1e-9 * b[i].score) << query << " at step " << step;
            }
        }
    }
    // Sixty patches added no rebuild.
    EXPECT_EQ(patched.rebuildCount(), rebuilds);

    // A list that shares nothing with the last one is rebuilt.
    patched.update(today.list(specs));
    EXPECT_EQ(patched.rebuildCount(), rebuilds + 1);
}

} // namespace
} // namespace nubo
