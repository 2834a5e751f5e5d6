/*
 * Checks what the inbox and next-task views pick from a task list on the fixed Monday, 10 March
 * 2025 in Berlin. Overdue selection, calendar-day ages, the three-item "for you" strip with its
 * overflow count and the collapsible inbox groups all build on the same overdue ordering plus
 * pending invites. Next candidates and their ranking apply status, draft-age, parent/child and
 * due-horizon rules. The fingerprint is expected to change only with the fields it hashes.
 */
#include "search/next_ranking.h"
#include "search/suggestions.h"
#include "search/tasks_fingerprint.h"
#include "search_fixture.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

using testing::idsOf;
using testing::TaskSpec;
using testing::Today;

// nextCandidates answers with list positions; this maps them to ids for readable expectations.
std::vector<std::string> idsAt(const TaskList& tasks, const std::vector<std::size_t>& indices) {
    std::vector<std::string> ids;
    ids.reserve(indices.size());
    for (std::size_t i : indices) {
        ids.push_back(tasks[i]->id);
    }
    return ids;
}

// Two pending invites, for the places where invites fill slots or add to counts.
const std::vector<PendingInvite> TWO_INVITES = {{"inv1", "Team", "ana", 0}, {"inv2", "Home", "bo", 0}};

// Only tasks due before today count, and Complete and Released are skipped while InProgress stays.
// Earliest due comes first, and the two due at −2 keep list order. In the summary, the 3 and 2
// match three overdue tasks and two invites, and 5 is their sum.
TEST(Suggestions, OverdueListSortsByDueDateAndSkipsDoneAndCurrentTasks) {
    Today today;
    auto tasks = today.list({
        {"late2", "b", {}, std::nullopt, -2},
        {"today", "c", {}, std::nullopt, 0},
        {"late5", "d", {}, std::nullopt, -5},
        {"done", "e", {}, std::nullopt, -9, Status::Complete},
        {"released", "f", {}, std::nullopt, -9, Status::Released},
        {"late2b", "g", {}, std::nullopt, -2, Status::InProgress},
        {"none", "h"},
    });
    EXPECT_EQ(idsOf(overdueList(*tasks, today.context())),
              (std::vector<std::string>{"late5", "late2", "late2b"}));
    EXPECT_EQ(inboxSummary(*tasks, TWO_INVITES, today.context()), (InboxSummary{5, 3, 2}));
}

TEST(Suggestions, OverdueAgeCountsCalendarDays) {
    Today today;
    EXPECT_EQ(overdueAge(today.day(0), today.context()), "today");
    // A due date in the future still reads "today".
    EXPECT_EQ(overdueAge(today.day(2), today.context()), "today");
    EXPECT_EQ(overdueAge(today.day(-1), today.context()), "1d");
    EXPECT_EQ(overdueAge(today.day(-3), today.context()), "3d");
    // On 1 April in Berlin, 27 March lies across the 23-hour day of the switch to summer time.
    today.clock.set(*today.calendar.midnightOf({2025, 4, 1}) + 3'600'000);
    EXPECT_EQ(overdueAge(*today.calendar.midnightOf({2025, 3, 27}), today.context()), "5d");
}

// Overdue tasks fill the strip first, earliest due ahead, and invites follow. Two tasks plus two
// invites make four, so with three shown one is left for moreCount.
TEST(Suggestions, ForYouShowsThreeAndCountsTheRest) {
    Today today;
    auto twoOverdue = today.list({{"a", "a", {}, std::nullopt, -1}, {"b", "b", {}, std::nullopt, -3}});
    ForYou selection = forYou(*twoOverdue, TWO_INVITES, today.context());
    ASSERT_EQ(selection.items.size(), 3u);
    EXPECT_EQ(selection.items[0].task->id, "b");
    EXPECT_EQ(selection.items[0].overdueAge, "3d");
    EXPECT_EQ(selection.items[1].task->id, "a");
    EXPECT_EQ(selection.items[2].kind, SuggestionItem::Kind::Invite);
    EXPECT_EQ(selection.items[2].invite.id, "inv1");
    EXPECT_EQ(selection.moreCount, 1u);

    // Nothing to show yields no items and no overflow.
    EXPECT_EQ(forYou(TaskList{}, {}, today.context()).items.size(), 0u);
    EXPECT_EQ(forYou(TaskList{}, {}, today.context()).moreCount, 0u);
}

TEST(Suggestions, InboxGroupsShowTwoUntilExpanded) {
    Today today;
    std::vector<TaskSpec> specs;
    specs.reserve(4);
    for (int i = 0; i < 4; ++i) {
        specs.push_back({"t" + std::to_string(i), "late", {}, std::nullopt, -1 - i});
    }
    auto tasks = today.list(specs);
    // Collapsed groups show the two earliest overdue tasks, t3 being due at −4. Invites fit in
    // two, so none are hidden.
    InboxGroups collapsed = inboxGroups(*tasks, TWO_INVITES, {}, today.context());
    EXPECT_EQ(collapsed.overdue.items.size(), 2u);
    EXPECT_EQ(collapsed.overdue.items[0].task->id, "t3");
    EXPECT_EQ(collapsed.overdue.hiddenCount, 2u);
    EXPECT_EQ(collapsed.invites.items.size(), 2u);
    EXPECT_EQ(collapsed.invites.hiddenCount, 0u);

    InboxGroups expanded = inboxGroups(*tasks, TWO_INVITES, {.overdue = true}, today.context());
    EXPECT_EQ(expanded.overdue.items.size(), 4u);
    EXPECT_EQ(expanded.overdue.hiddenCount, 0u);
    EXPECT_EQ(expanded.overdue.total, 4u);

    ForYou selection = forYou(*tasks, {}, today.context());
    EXPECT_EQ(selection.items.size(), 3u);
    EXPECT_EQ(selection.moreCount, 1u);
}

// A candidate must be open and have a title that is not blank, ideographic space included. It must
// not be a parent with an open child; a Released child does not count as open. A draft older than
// today's midnight needs a priority or a due date. A due date more than 14 days out needs the task
// started. Candidates keep list order.
TEST(Suggestions, NextCandidatesFollowTheRules) {
    Today today;
    auto tasks = today.list({
        {"plain", "Write tests"},
        {"done", "Shipped", {}, std::nullopt, std::nullopt, Status::Complete},
        {"blank", "  \u3000 "},
        {"parent", "Launch"},
        {"child", "Open child", {}, std::nullopt, std::nullopt, Status::Todo, std::nullopt, "parent"},
        {"parent2", "Finished parent"},
        {"child2", "Done child", {}, std::nullopt, std::nullopt, Status::Released, std::nullopt, "parent2"},
        {"staleDraft", "Idea", {}, std::nullopt, std::nullopt, Status::Draft, std::nullopt, std::nullopt, 2},
        {"highDraft", "Idea", {}, Priority::High, std::nullopt, Status::Draft, std::nullopt, std::nullopt, 2},
        {"dueDraft", "Idea", {}, std::nullopt, 0, Status::Draft, std::nullopt, std::nullopt, 2},
        {"lateDraft", "Idea", {}, std::nullopt, -4, Status::Draft, std::nullopt, std::nullopt, 2},
        // Created this morning: not a full day before today's midnight.
        {"freshDraft",
         "Idea",
         {},
         std::nullopt,
         std::nullopt,
         Status::Draft,
         std::nullopt,
         std::nullopt,
         0.4},
        {"far", "Later", {}, std::nullopt, 15},
        {"farStarted", "Later", {}, std::nullopt, 15, Status::InProgress},
        {"edge", "Two weeks", {}, std::nullopt, 14},
    });
    EXPECT_EQ(idsAt(*tasks, nextCandidates(*tasks, today.context())),
              (std::vector<std::string>{"plain", "child", "parent2", "highDraft", "dueDraft", "lateDraft",
                                        "freshDraft", "farStarted", "edge"}));
    // The 9 matches the nine candidates above.
    EXPECT_EQ(nextSummary(*tasks, today.context()), (NextSummary{9, 1}));
}

// Late and started tasks come first, then tasks due today (high before none), then priority high
// to low with earlier dates first, then unprioritised tasks in list order. Completed tasks are
// left out.
TEST(NextRanking, PutsStartedAndLateFirstThenTodayThenPriorityDateAndPosition) {
    Today today;
    auto tasks = today.list({
        {"plain", "Plain"},
        {"lowSoon", "Low soon", {}, Priority::Low, 2},
        {"highLater", "High later", {}, Priority::High, 5},
        {"highSoon", "High soon", {}, Priority::High, 3},
        {"today", "Due today", {}, std::nullopt, 0},
        {"todayHigh", "Due today high", {}, Priority::High, 0},
        {"started", "Started", {}, std::nullopt, std::nullopt, Status::InProgress},
        {"late", "Late", {}, Priority::Medium, -2},
        {"plain2", "Plain too"},
        {"done", "Done", {}, Priority::High, -1, Status::Complete},
    });
    auto items = rankNextTasks(*tasks, today.context());
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (const auto& item : items) {
        ids.push_back(item.taskId);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"late", "started", "todayHigh", "today", "highSoon", "highLater",
                                             "lowSoon", "plain", "plain2"}));
    EXPECT_EQ(items[0], (NextItem{"late", "Late", Status::Todo, today.day(-2)}));

    std::vector<TaskSpec> many;
    many.reserve(14);
    for (int i = 0; i < 14; ++i) {
        many.push_back({"t" + std::to_string(i), "Task"});
    }
    // Fourteen plain tasks are cut to NEXT_ITEM_LIMIT.
    EXPECT_EQ(rankNextTasks(*today.list(many), today.context()).size(), NEXT_ITEM_LIMIT);
}

TEST(Fingerprint, HashesIdStatusPriorityAndDueDate) {
    Today today;
    Task task;
    task.id = "a";
    // The page's own rolling hash of "a:draft:null:null".
    EXPECT_EQ(tasksFingerprint({makeTask(task)}), -692627480);
    task.id = "é😀";
    task.priority = Priority::High;
    task.dueDate = 1741561200000;
    // ... and of "é😀:draft:high:1741561200000", read as UTF-16 code units.
    EXPECT_EQ(tasksFingerprint({makeTask(task)}), 1854312314);

    Task changed = task;
    changed.title = "A new title";
    changed.notes = "<p>notes</p>";
    // Title and notes are not hashed, so changing them keeps the fingerprint; status is hashed, so
    // changing it does not.
    EXPECT_EQ(tasksFingerprint({makeTask(changed)}), tasksFingerprint({makeTask(task)}));
    changed.status = Status::Todo;
    EXPECT_NE(tasksFingerprint({makeTask(changed)}), tasksFingerprint({makeTask(task)}));
    EXPECT_EQ(tasksFingerprint({}), 0);
}

} // namespace
} // namespace nubo
