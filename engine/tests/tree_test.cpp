/*
 * Tests the core tree functions: posBetween, the subtree, sibling and parent lookups,
 * findInvariantViolation, list operation names, and the list operations. The operations are
 * reached through runListOp and through direct calls such as insertAfter, moveUp, respace,
 * toggleComplete and setStatus. An operation takes a list, a row index and an OpContext holding
 * the clock's time and an id source. It returns an optional outcome with a new list and the row to
 * focus, or nothing when it does not apply. A table of outline cases pins the result, focus and
 * replaced records of each operation, and two long loops check positions and invariants under many
 * insertions and under random operation sequences. Records not replaced must be shared by pointer,
 * and replaced or new ones must carry the operation's time.
 */
#include "core/tree.h"

#include "fakes.h"
#include "tree_notation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace nubo {
namespace {

using nubo::testing::describe;
using nubo::testing::FakeClock;
using nubo::testing::outline;
using nubo::testing::SequentialIdSource;

// Ids of the records in `after` that are not the very same record as in `before`.
std::string touched(const TaskList& before, const TaskList& after) {
    // Lists, space-separated in after's order, the ids of records that are not the same objects as
    // any in before. Inserted tasks, whose ids start with "00000000-", are left out, so the result
    // names only rebuilt existing tasks.
    std::set<const Task*> old;
    for (const TaskPtr& task : before) {
        old.insert(task.get());
    }
    std::string out;
    for (const TaskPtr& task : after) {
        if (!old.contains(task.get()) && !task->id.starts_with("00000000-")) {
            out += out.empty() ? "" : " ";
            out += task->id;
        }
    }
    return out;
}

// Each operation gets the clock's time at the moment context() is called, so a test must set or
// advance the clock first. The id source persists across calls within one test, and
// InsertedTaskHasTheDefaultsOfAFreshRow expects the first id it gives.
class TreeTest : public ::testing::Test {
protected:
    FakeClock clock;
    SequentialIdSource ids;
    OpContext context() { return OpContext{clock.now(), &ids}; }
};

TEST(PosBetween, FollowsTheGapRules) {
    struct Case {
        std::optional<double> before, after;
        double expected;
    };
    // With no neighbours the result is 1000. With only a later neighbour it is 1000 below it (5000
    // gives 4000), but 1 for 500. With only an earlier one it is 1000 above (7000 gives 8000), and
    // with both it is the midpoint, as −3 and 4 give 0.5.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1000},
        {std::nullopt, 500, 1},
        {std::nullopt, 5000, 4000},
        {7000, std::nullopt, 8000},
        {1000, 2000, 1500},
        {-3, 4, 0.5},
        // Where the sum of the two would overflow, the midpoint still does not.
        {1.5e308, 1.7e308, 1.6e308},
        {-1.7e308, -1.5e308, -1.6e308},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posBetween(c.before, c.after), c.expected);
    }
}

TEST(Structure, FindsSubtreesSiblingsAndParents) {
    TaskList list = outline("A .A1 ..A11 .A2 B .B1 C");
    struct Case {
        std::size_t index, end;
        std::optional<std::size_t> previous, next, parent;
    };
    // The outline's indices are A 0, A1 1, A11 2, A2 3, B 4, B1 5 and C 6. subtreeEnd is one past
    // the last descendant, so A's is 4 and C's is the list size 7. Siblings skip whole subtrees,
    // so A's next sibling is B at 4, while A11 has no siblings.
    const Case cases[] = {
        {0, 4, std::nullopt, 4, std::nullopt},
        {1, 3, std::nullopt, 3, 0},
        {2, 3, std::nullopt, std::nullopt, 1},
        {3, 4, 1, std::nullopt, 0},
        {4, 6, 0, 6, std::nullopt},
        {5, 6, std::nullopt, std::nullopt, 4},
        {6, 7, 4, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(subtreeEnd(list, c.index), c.end);
        EXPECT_EQ(previousSibling(list, c.index), c.previous);
        EXPECT_EQ(nextSibling(list, c.index), c.next);
        EXPECT_EQ(parentIndex(list, c.index), c.parent);
    }
}

TEST(Invariants, NameTheFirstViolation) {
    EXPECT_EQ(findInvariantViolation(outline("A .A1 ..A11 .A2 B")), std::nullopt);
    EXPECT_EQ(findInvariantViolation({}), std::nullopt);

    // Breaks the second task by editing a copy and rebuilding its record. Only the presence of a
    // violation is checked, not its wording.
    auto broken = [](std::string_view text, auto change) {
        TaskList list = outline(text);
        Task task = *list[1];
        change(task);
        list[1] = makeTask(task);
        return findInvariantViolation(list);
    };
    // Covers depth 2 right after depth 0, depth −1, a position equal to A's 1000, and NaN. It also
    // covers a parent that is not the nearest task one level up, a child with no parent, and a
    // top-level task with a parent.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"depth jump", broken("A B", [](Task& t) { t.depth = 2; })},
        {"negative depth", broken("A B", [](Task& t) { t.depth = -1; })},
        {"equal pos", broken("A B", [](Task& t) { t.pos = 1000; })},
        {"nan pos", broken("A B", [](Task& t) { t.pos = std::nan(""); })},
        {"wrong parent", broken("A .B", [](Task& t) { t.parentId = "X"; })},
        {"missing parent", broken("A .B", [](Task& t) { t.parentId.reset(); })},
        {"parent at top level", broken("A B", [](Task& t) { t.parentId = "A"; })},
    };
    for (const auto& [name, violation] : cases) {
        EXPECT_TRUE(violation.has_value()) << name;
    }
    // A first task may not be indented even when it is given a parent id.
    TaskList deepFirst = outline("A");
    Task first = *deepFirst[0];
    first.depth = 1;
    first.parentId = "A";
    deepFirst[0] = makeTask(first);
    EXPECT_TRUE(findInvariantViolation(deepFirst).has_value());
}

TEST(ListOpNames, RoundTripAndRejectUnknownNames) {
    // Casts 0 through 9, so ten operation values are expected to round-trip. Names are lower camel
    // case, and the capitalised "InsertAfter" and the empty string must both be rejected.
    for (int op = 0; op < 10; ++op) {
        auto name = listOpName(static_cast<ListOp>(op));
        EXPECT_EQ(parseListOp(name), static_cast<ListOp>(op)) << name;
    }
    EXPECT_EQ(listOpName(ListOp::ToggleComplete), "toggleComplete");
    EXPECT_EQ(parseListOp("InsertAfter"), std::nullopt);
    EXPECT_EQ(parseListOp(""), std::nullopt);
}

// One table for every operation: the outline after it (or no change), the row focused, and exactly which
// old records were replaced. Every other record must be the very same object.
struct OpCase {
    // index is the row passed to the operation and may be −1 or past the end. focus is the
    // expected row to focus, and replaced lists, as touched gives them, the old records that were
    // rebuilt.
    const char* name;
    const char* before;
    ListOp op;
    int index;
    const char* after; // nullptr: no change
    int focus = 0;
    const char* replaced = "";
};

const OpCase OP_CASES[] = {
    // insertAfter
    {"insert into empty list", "", ListOp::InsertAfter, 0, "+", 0},
    {"insert with no row appends", "A .A1 B", ListOp::InsertAfter, -1, "A .A1 B +", 3},
    {"insert after a subtree", "A .A1 ..A11 B", ListOp::InsertAfter, 0, "A .A1 ..A11 + B", 3},
    {"insert keeps the depth", "A .A1 ..A11 .A2", ListOp::InsertAfter, 1, "A .A1 ..A11 .+ .A2", 3},
    {"insert at the end", "A .A1", ListOp::InsertAfter, 1, "A .A1 .+", 2},
    {"insert past the end", "A", ListOp::InsertAfter, 1, nullptr},

    // indent
    {"indent the first task", "A B", ListOp::Indent, 0, nullptr},
    {"indent a first child", "A .A1", ListOp::Indent, 1, nullptr},
    {"indent under a sibling", "A B .B1 C", ListOp::Indent, 1, "A .B ..B1 C", 1, "B B1"},
    {"indent after a sibling with children", "A .A1 .A2 B .B1", ListOp::Indent, 3, "A .A1 .A2 .B ..B1", 3,
     "B B1"},
    {"indent out of range", "A B", ListOp::Indent, 2, nullptr},

    // outdent
    {"outdent a top-level task", "A .A1", ListOp::Outdent, 0, nullptr},
    {"outdent a middle child", "A .A1 .B ..B1 .C ..C1 D", ListOp::Outdent, 2, "A .A1 B .B1 .C ..C1 D", 2,
     "B B1 C"},
    {"outdent a last child", "A .A1 .B", ListOp::Outdent, 2, "A .A1 B", 2, "B"},
    {"outdent stops at the parent's end", "A .B .C D .E", ListOp::Outdent, 1, "A B .C D .E", 1, "B C"},
    {"outdent a deep child", "A .B ..C ..D .E", ListOp::Outdent, 2, "A .B .C ..D .E", 2, "C D"},

    // moveUp / moveDown
    {"move up past a sibling with children", "X A .A1 .A2 B Y", ListOp::MoveUp, 4, "X B A .A1 .A2 Y", 1,
     "B A A1 A2"},
    {"move up the first child", "A B .B1 .B2", ListOp::MoveUp, 2, nullptr},
    {"move up the first task", "A B", ListOp::MoveUp, 0, nullptr},
    {"move down the last child", "A .A1 .A2 B", ListOp::MoveDown, 2, nullptr},
    {"move down past a sibling with children", "A .A1 B .B1 .B2 C", ListOp::MoveDown, 0, "B .B1 .B2 A .A1 C",
     3, "B B1 B2 A A1"},
    {"move down the last task", "A B", ListOp::MoveDown, 1, nullptr},

    // deleteTask / forceDelete
    {"delete an empty task with children", "A _e ._c1 .._c2 B", ListOp::DeleteTask, 1, "A B", 0},
    {"delete a titled task", "A B", ListOp::DeleteTask, 1, nullptr},
    {"delete the only task", "_e", ListOp::DeleteTask, 0, nullptr},
    {"delete the first task", "_e A", ListOp::DeleteTask, 0, "A", 0},
    {"delete a subtree that is the whole list", "_e .A", ListOp::DeleteTask, 0, nullptr},
    {"force delete a subtree", "A B .B1 C", ListOp::ForceDelete, 1, "A C", 0},
    {"force delete the last task", "A B C", ListOp::ForceDelete, 2, "A B", 1},
    {"force delete the only task", "A", ListOp::ForceDelete, 0, nullptr},
    {"force delete the whole list", "A .A1 ..A2", ListOp::ForceDelete, 0, nullptr},
    {"force delete out of range", "A B", ListOp::ForceDelete, -1, nullptr},

    // statuses
    {"forward from released", "A/released", ListOp::StatusForward, 0, nullptr},
    {"backward from draft", "A", ListOp::StatusBackward, 0, nullptr},
    {"forward one step", "A/todo B", ListOp::StatusForward, 0, "A/in_progress B", 0, "A"},
    {"backward one step", "A B/complete", ListOp::StatusBackward, 1, "A B/in_progress", 1, "B"},
    {"toggle released", "A/released", ListOp::ToggleComplete, 0, "A/todo", 0, "A"},
    {"toggle complete", "A/complete", ListOp::ToggleComplete, 0, "A/todo", 0, "A"},
    {"toggle in progress", "A/in_progress", ListOp::ToggleComplete, 0, "A/complete", 0, "A"},
    {"completing the last open child carries up", "G .P ..C1/complete ..C2/todo ...D .Q/complete H/complete",
     ListOp::ToggleComplete, 3,
     "G/complete .P/complete ..C1/complete ..C2/complete ...D .Q/complete H/complete", 3, "G P C2"},
    {"carrying up stops where children disagree", "G .P ..C1/complete ..C2 .Q", ListOp::ToggleComplete, 3,
     "G .P/complete ..C1/complete ..C2/complete .Q", 3, "P C2"},
    {"carrying up stops at an ancestor that has the status", "G/complete .P/todo ..C1/complete ..C2/todo",
     ListOp::ToggleComplete, 3, "G/complete .P/complete ..C1/complete ..C2/complete", 3, "P C2"},
    {"a status never reaches down", "P/todo .C1/todo .C2/todo", ListOp::StatusForward, 0,
     "P/in_progress .C1/todo .C2/todo", 0, "P"},
    {"an only child carries its status up", "P .C", ListOp::StatusForward, 1, "P/todo .C/todo", 1, "P C"},
};

class ListOpTable : public TreeTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(ListOpTable, GivesTheOutlineFocusAndReplacedRecords) {
    const OpCase& c = GetParam();
    TaskList before = outline(c.before);
    // Set before the context is built, so every rebuilt or new record must carry 5000.
    clock.set(5'000);
    OpOutcome outcome = runListOp(c.op, before, c.index, context());
    if (!c.after) {
        // The streamed outline is evaluated only when the expectation fails, that is when an
        // outcome exists, so an empty outcome is never dereferenced.
        EXPECT_FALSE(outcome.has_value()) << describe(*outcome->list);
        return;
    }
    ASSERT_TRUE(outcome.has_value());
    const TaskList& after = *outcome->list;
    EXPECT_EQ(describe(after), c.after);
    EXPECT_EQ(outcome->focus, c.focus);
    EXPECT_EQ(touched(before, after), c.replaced);
    EXPECT_EQ(findInvariantViolation(after), std::nullopt);
    for (const TaskPtr& task : after) {
        // Records not shared with before, new ones included, must carry the operation's time.
        if (std::none_of(before.begin(), before.end(), [&](const TaskPtr& old) { return old == task; })) {
            EXPECT_EQ(task->updatedAt, 5'000) << task->id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tree, ListOpTable, ::testing::ValuesIn(OP_CASES),
                         [](const ::testing::TestParamInfo<OpCase>& param) {
                             // Case names become test names with each non-alphanumeric character
                             // turned into '_'. They must stay distinct after that replacement,
                             // since gtest rejects duplicate names.
                             std::string name = param.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST_F(TreeTest, InsertedTaskHasTheDefaultsOfAFreshRow) {
    TaskList before = outline("A .A1 B");
    // A1 gets notes, tags and a status stamp so the test can show that none of them reach the task
    // inserted after it.
    Task a1 = *before[1];
    a1.notes = "<p>x</p>";
    a1.tags = {"t"};
    a1.statusChangedAt = 3;
    before[1] = makeTask(a1);
    auto outcome = insertAfter(before, 1, context());
    ASSERT_TRUE(outcome);
    const Task& task = *(*outcome->list)[2];
    EXPECT_EQ(task.id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(task.title, "");
    EXPECT_EQ(task.status, Status::Draft);
    EXPECT_EQ(task.depth, 1);
    // Inserted after A1, the task takes A1's depth and parent A, and position 2500, midway between
    // A1 at 2000 and B at 3000.
    EXPECT_EQ(task.parentId, "A");
    EXPECT_EQ(task.pos, 2500);
    EXPECT_EQ(task.notes, std::nullopt);
    EXPECT_TRUE(task.tags.empty());
    EXPECT_EQ(task.priority, std::nullopt);
    EXPECT_EQ(task.dueDate, std::nullopt);
    EXPECT_EQ(task.assignee, std::nullopt);
    EXPECT_EQ(task.createdAt, clock.now());
    EXPECT_EQ(task.updatedAt, clock.now());
    EXPECT_EQ(task.statusChangedAt, std::nullopt);
}

TEST_F(TreeTest, InsertPositionsFollowTheNeighbours) {
    // An empty list gives 1000. Appending with −1, or inserting after the last task B at 2000,
    // gives 3000. Inserting after A at 1000, before B at 2000, gives 1500.
    EXPECT_EQ((*insertAfter({}, -1, context())->list)[0]->pos, 1000);
    TaskList list = outline("A B");
    EXPECT_EQ((*insertAfter(list, -1, context())->list)[2]->pos, 3000);
    EXPECT_EQ((*insertAfter(list, 1, context())->list)[2]->pos, 3000);
    EXPECT_EQ((*insertAfter(list, 0, context())->list)[1]->pos, 1500);
}

TEST_F(TreeTest, MoveRespacesTheSwappedBlocksEvenlyBetweenTheirNeighbours) {
    TaskList before = outline("X A .A1 .A2 B Y");
    clock.set(9'000);
    // Moves B at index 4 above A's three-task block; only the four moved tasks may be rebuilt, and
    // X and Y stay shared.
    auto outcome = moveUp(before, 4, context());
    ASSERT_TRUE(outcome);
    const TaskList& after = *outcome->list;
    // Four tasks between X at 1000 and Y at 6000: 2000, 3000, 4000, 5000.
    for (std::size_t j = 1; j <= 4; ++j) {
        EXPECT_DOUBLE_EQ(after[j]->pos, 1000.0 * static_cast<double>(j + 1)) << after[j]->id;
        EXPECT_EQ(after[j]->updatedAt, 9'000);
    }
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[5], before[5]);
}

TEST_F(TreeTest, RespaceAtTheListEndsUsesTheOpenBound) {
    TaskList list = outline("A B C");
    // The range runs from 0 up to but not including 2, and 7 is the stamp. With C at 3000 beyond
    // it, A and B come out at 1000 and 2000.
    respace(list, 0, 2, 7);
    EXPECT_DOUBLE_EQ(list[0]->pos, 1000);
    EXPECT_DOUBLE_EQ(list[1]->pos, 2000);
    list = outline("A B C");
    // Only B is respaced, midway between A at 1000 and C at 3000.
    respace(list, 1, 2, 7);
    EXPECT_DOUBLE_EQ(list[1]->pos, 2000);
    EXPECT_DOUBLE_EQ(list[2]->pos, 3000);
    list = outline("A B");
    respace(list, 0, 2, 7);
    // The whole list: bounds -2000 and 3000.
    EXPECT_DOUBLE_EQ(list[0]->pos, -2000 + 5000.0 / 3);
    EXPECT_DOUBLE_EQ(list[1]->pos, -2000 + 10000.0 / 3);
    EXPECT_EQ(list[1]->updatedAt, 7);
}

TEST_F(TreeTest, StatusChangeStampsOnlyTheChangedTask) {
    TaskList before = outline("P .C1/complete .C2");
    clock.set(42);
    // Completing C2 completes every child of P, so P is carried to complete. P is restamped with
    // updatedAt but keeps statusChangedAt unset; only the toggled task receives that stamp.
    auto outcome = toggleComplete(before, 2, context());
    ASSERT_TRUE(outcome);
    const TaskList& after = *outcome->list;
    EXPECT_EQ(after[2]->statusChangedAt, 42);
    EXPECT_EQ(after[0]->status, Status::Complete);
    EXPECT_EQ(after[0]->updatedAt, 42);
    EXPECT_EQ(after[0]->statusChangedAt, std::nullopt);
}

// Setting a status jumps straight to it: walking there step by step would hand the parent the statuses
// passed on the way.
TEST_F(TreeTest, SetStatusJumpsToTheStatusAndCarriesOnlyThat) {
    EXPECT_EQ(describe(*setStatus(outline("P .C1/todo .C2"), 2, Status::Complete, context())->list),
              "P .C1/todo .C2/complete");
    // Completing C2 completes P; G's children P and Q are then both complete, so G follows.
    EXPECT_EQ(
        describe(
            *setStatus(outline("G .P ..C1/complete ..C2 .Q/complete"), 3, Status::Complete, context())->list),
        "G/complete .P/complete ..C1/complete ..C2/complete .Q/complete");
    // Setting the status a task already has, or naming a row past the end, gives no outcome.
    EXPECT_FALSE(setStatus(outline("A/todo"), 0, Status::Todo, context()));
    EXPECT_FALSE(setStatus(outline("A"), 3, Status::Todo, context()));
}

// Typing a long list in the middle of an outline halves the same gap on every Enter; positions must never
// run out.
TEST_F(TreeTest, AThousandInsertionsAtOnePlaceKeepTheOrder) {
    // AfterTheSameTask always inserts right after A1, so each new task lands between A1 and the
    // previous new one. AfterTheNewTask follows the focus, placing each new task between the last
    // one and B. Either way the gap at that spot is halved every time.
    enum class Pattern { AfterTheSameTask, AfterTheNewTask };
    for (Pattern pattern : {Pattern::AfterTheSameTask, Pattern::AfterTheNewTask}) {
        SCOPED_TRACE(static_cast<int>(pattern));
        TaskList list = outline("A .A1 B .B1 C");
        int index = 1;
        std::size_t mostReplaced = 0;
        int respacings = 0;
        for (int n = 0; n < 1000; ++n) {
            clock.advance(1);
            auto outcome = insertAfter(list, index, context());
            ASSERT_TRUE(outcome);
            const TaskList& next = *outcome->list;
            ASSERT_EQ(findInvariantViolation(next), std::nullopt) << "after " << n << " insertions";
            ASSERT_EQ(next.size(), list.size() + 1);
            EXPECT_EQ(next[static_cast<std::size_t>(outcome->focus)]->title, "");
            for (std::size_t j = 1; j < next.size(); ++j) {
                ASSERT_GE(next[j]->pos - next[j - 1]->pos, MIN_POS_GAP) << "after " << n << " insertions";
            }
            // touched ignores the new task, so a non-empty result means existing tasks were moved
            // to make room; the number of spaces plus one counts them.
            std::string replaced = touched(list, next);
            if (!replaced.empty()) {
                ++respacings;
                mostReplaced =
                    std::max(mostReplaced,
                             static_cast<std::size_t>(std::count(replaced.begin(), replaced.end(), ' ') + 1));
                for (const TaskPtr& task : next) {
                    bool kept = std::any_of(list.begin(), list.end(),
                                            [&](const TaskPtr& old) { return old == task; });
                    if (!kept) {
                        EXPECT_EQ(task->updatedAt, clock.now());
                    }
                }
            }
            list = next;
            if (pattern == Pattern::AfterTheNewTask) {
                index = outcome->focus;
            }
        }
        // Five starting tasks plus a thousand inserts.
        EXPECT_EQ(list.size(), 1005u);
        // Making room stays local and rare: never the whole list, and far from every insertion.
        EXPECT_LE(mostReplaced, 10u);
        EXPECT_LT(respacings, 100);
        // At least one respacing must happen, showing that the halved gap does run out within the
        // thousand inserts.
        EXPECT_GT(respacings, 0);
    }
}

// Long random sequences of every operation on random lists: the tree stays well-formed, records that were
// not replaced are shared, and replaced ones carry the time of the operation.
TEST_F(TreeTest, RandomOperationSequencesKeepTheInvariants) {
    // Fixed seed, so any failure replays the same sequence.
    std::mt19937 random(20240611);
    // Insertions weigh more so that lists grow deep and long instead of shrinking to a single task.
    std::discrete_distribution<int> pickOp({5, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    // Each round builds a random list of 0 to 30 tasks, then runs 1000 random operations on random
    // rows.
    for (int round = 0; round < 12; ++round) {
        TaskList list;
        int size = std::uniform_int_distribution<int>(0, 30)(random);
        for (int n = 0; n < size; ++n) {
            // The depth is at most one below the previous task's, so the random shape has no depth
            // jump, and the first task stays at the top.
            int depth =
                list.empty() ? 0 : std::uniform_int_distribution<int>(0, list.back()->depth + 1)(random);
            auto outcome = insertAfter(list, static_cast<int>(list.size()) - 1, context());
            list = *outcome->list;
            Task task = *list.back();
            task.depth = depth;
            list.back() = makeTask(task);
        }
        // Fix parents of the random shape through the invariant's own definition.
        std::vector<std::string> lastAtDepth;
        for (TaskPtr& task : list) {
            Task copy = *task;
            auto depth = static_cast<std::size_t>(copy.depth);
            copy.parentId = depth ? std::optional(lastAtDepth[depth - 1]) : std::nullopt;
            // About one title in three is empty, which DeleteTask needs before it removes a task.
            // Statuses are drawn from all STATUS_COUNT values.
            copy.title = random() % 3 == 0 ? "" : "t";
            copy.status = static_cast<Status>(random() % STATUS_COUNT);
            lastAtDepth.resize(depth + 1);
            lastAtDepth[depth] = copy.id;
            task = makeTask(copy);
        }
        ASSERT_EQ(findInvariantViolation(list), std::nullopt);

        for (int step = 0; step < 1000; ++step) {
            clock.advance(1);
            auto op = static_cast<ListOp>(pickOp(random));
            // Rows run from −1 to the list size, so both out-of-range ends are tried.
            int index = std::uniform_int_distribution<int>(-1, static_cast<int>(list.size()))(random);
            auto outcome = runListOp(op, list, index, context());
            // Refused operations leave the list as it was and are skipped.
            if (!outcome) {
                continue;
            }
            const TaskList& next = *outcome->list;
            ASSERT_EQ(findInvariantViolation(next), std::nullopt)
                << listOpName(op) << " at " << index << " in round " << round << ", step " << step;
            ASSERT_GE(outcome->focus, 0);
            ASSERT_LT(static_cast<std::size_t>(outcome->focus), next.size());
            // Records are matched by id. An id not seen before may only come from InsertAfter, and
            // a rebuilt record must carry the current time.
            std::map<std::string, const Task*> old;
            for (const TaskPtr& task : list) {
                old[task->id] = task.get();
            }
            for (const TaskPtr& task : next) {
                auto found = old.find(task->id);
                if (found == old.end()) {
                    ASSERT_EQ(op, ListOp::InsertAfter);
                } else if (found->second != task.get()) {
                    ASSERT_EQ(task->updatedAt, clock.now()) << listOpName(op);
                }
            }
            // Inserts grow the list by exactly one. Deletes may remove a whole subtree, so they
            // only need to shrink it, and every other operation keeps the size.
            std::size_t expectedSize = list.size();
            if (op == ListOp::InsertAfter) {
                ++expectedSize;
            } else if (op == ListOp::DeleteTask || op == ListOp::ForceDelete) {
                ASSERT_LT(next.size(), expectedSize);
                expectedSize = next.size();
            }
            ASSERT_EQ(next.size(), expectedSize) << listOpName(op);
            list = next;
        }
    }
}

} // namespace
} // namespace nubo
