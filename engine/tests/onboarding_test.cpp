/*
 * Checks that makeOnboardingTasks seeds the tutorial list with fixed rows. Every row is stamped
 * with the context's time and takes its id from the given source. The first test pins each row's
 * title, status, depth, position and empty optional fields, plus the parent links of the indented
 * rows. The second pins the exact HTML of the one note.
 */
#include "core/tree.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <set>

namespace nubo {
namespace {

using nubo::testing::FakeClock;
using nubo::testing::SequentialIdSource;

TEST(Onboarding, SeedsTheSeventeenTutorialRows) {
    FakeClock clock;
    SequentialIdSource ids;
    // OpContext carries the creation time and the id source. So every timestamp must equal
    // clock.now(), and ids count up from the sequential source.
    TaskList tasks = makeOnboardingTasks(OpContext{clock.now(), &ids});
    ASSERT_EQ(tasks.size(), 17u);
    // findInvariantViolation returns nullopt when the list forms a valid tree.
    EXPECT_EQ(findInvariantViolation(tasks), std::nullopt);

    struct Row {
        const char* title;
        Status status;
        int depth;
    };
    // Entry i of this table describes tasks[i]. A null title skips only the title check for that
    // row.
    const Row rows[] = {
        {"Draft", Status::Draft, 0},
        {"Todo", Status::Todo, 0},
        {"In progress", Status::InProgress, 0},
        {"Complete", Status::Complete, 0},
        {"Released", Status::Released, 0},
        {"\"Tab\" to Indent", Status::Draft, 1},
        {"As deep as you want", Status::Draft, 2},
        {"That's true", Status::Draft, 3},
        {"Shift + Tab to Outdent", Status::Draft, 0},
        {"Command + ⬆️/⬇️ to Reorder", Status::Draft, 0},
        {"Enter for new item", Status::Draft, 0},
        {"Shift + Command + ⬅️/➡️ to cycle through Status", Status::Draft, 0},
        {"Finally Command + Enter for Notes", Status::Draft, 0},
        {"And thats all 🎉 super minimal ✨", Status::Draft, 0},
        {"Thanks for giving it a try! Hope to see you use it 🤩", Status::Complete, 0},
        {nullptr, Status::Draft, 0}, // the credit line, worded by us
        {"", Status::Draft, 0},
    };
    std::set<std::string> seen;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Traces are 1-based, to match the row numbers used in the comments below.
        SCOPED_TRACE(i + 1);
        const Task& task = *tasks[i];
        if (rows[i].title) {
            EXPECT_EQ(task.title, rows[i].title);
        }
        EXPECT_EQ(task.status, rows[i].status);
        EXPECT_EQ(task.depth, rows[i].depth);
        // Positions step by 1000 starting at 1000. For example, the first row sits at 1000 and the
        // seventeenth at 17000.
        EXPECT_EQ(task.pos, 1000.0 * static_cast<double>(i + 1));
        EXPECT_EQ(task.createdAt, clock.now());
        EXPECT_EQ(task.updatedAt, clock.now());
        EXPECT_EQ(task.statusChangedAt, std::nullopt);
        EXPECT_TRUE(task.tags.empty());
        EXPECT_EQ(task.priority, std::nullopt);
        EXPECT_EQ(task.dueDate, std::nullopt);
        EXPECT_EQ(task.assignee, std::nullopt);
        // Only the thirteenth row (index 12) carries a note.
        EXPECT_EQ(task.notes.has_value(), i == 12);
        // insert reports false for a repeat, which flags a duplicate id.
        EXPECT_TRUE(seen.insert(task.id).second) << "duplicate id " << task.id;
    }
    // Row 8 hangs three levels deep under rows 7, 6 and 5.
    EXPECT_EQ(tasks[7]->parentId, tasks[6]->id);
    EXPECT_EQ(tasks[6]->parentId, tasks[5]->id);
    EXPECT_EQ(tasks[5]->parentId, tasks[4]->id);
    EXPECT_EQ(tasks[4]->parentId, std::nullopt);
    // The credit row's wording is left open, but it must contain this emoji sequence.
    EXPECT_NE(tasks[15]->title.find("\u2764\uFE0F"), std::string::npos);
}

TEST(Onboarding, NotesShowOffTheEditorInOrder) {
    FakeClock clock;
    SequentialIdSource ids;
    // value() throws if the note is absent, which would fail this test.
    const std::string notes = makeOnboardingTasks(OpContext{clock.now(), &ids})[12]->notes.value();
    const char* parts[] = {
        "<p><strong>Write comments <em>in your editor</em></strong></p>",
        "<p>Integrate comments in your editor's content experience with threaded conversations and inline "
        "suggestions. Peak teamwork and app engagement.</p>",
        "<pre><code>const n = \"hello notes\";console.log(\"Note:\", n);</code></pre>",
        "<p>check: <a target=\"_blank\" rel=\"noopener noreferrer nofollow\" "
        "href=\"https://nubo.app\">https://nubo.app</a></p>",
        "<p></p>",
    };
    // The parts are joined with no separators. So the expected note has nothing between blocks and
    // ends with an empty paragraph.
    std::string expected;
    for (const char* part : parts) {
        expected += part;
    }
    EXPECT_EQ(notes, expected);
}

} // namespace
} // namespace nubo
