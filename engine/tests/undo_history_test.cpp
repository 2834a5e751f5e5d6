/*
 * Exercises UndoHistory, which records pairs of list snapshots and later undoes or redoes them
 * against whatever list is current, stamping touched tasks with the time it is given. The helpers
 * build immutable lists: tree makes a well-formed outline, edit and without derive a new list that
 * shares every untouched record, and shape renders a list for comparison. Other tests play a
 * teammate, changing the list between a recorded step and its undo. The checks cover the cap on
 * steps, dropped redo, and keeping teammates' changes. They also cover restored tasks fitting into
 * a changed tree and steps finding their tasks after rows shift, plus the entries diffLists keeps.
 */
#include "store/undo_history.h"

#include "core/tree.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubo {
namespace {

// The time undo and redo are given, far above the 1000 that tree stamps and the 2000 to 3000 that
// edits use, so a task's updatedAt shows whether undo wrote a new record for it.
constexpr TimeMs NOW = 5'000'000;

/// A well-formed list from (id, depth) pairs with positions 1000, 2000, ….
TaskListPtr tree(std::initializer_list<std::pair<const char*, int>> spec) {
    TaskList list;
    std::vector<std::string> ancestors;
    int n = 0;
    for (const auto& [id, depth] : spec) {
        Task task;
        task.id = id;
        task.title = id;
        task.depth = depth;
        task.pos = 1000.0 * ++n;
        task.createdAt = task.updatedAt = 1000;
        // Cuts the ancestor chain to the new task's depth, so back() is the nearest task one level
        // up; for {a,0},{b,0},{b1,1} the chain at b1 is ["b"], so b1's parent is b. Each depth
        // must be at most one more than the row before.
        ancestors.resize(static_cast<std::size_t>(depth));
        if (depth > 0) {
            task.parentId = ancestors.back();
        }
        ancestors.push_back(task.id);
        list.push_back(makeTask(task));
    }
    return makeList(std::move(list));
}

/// `list` with task `index` replaced by the result of `change`, stamped at `now`.
template <typename F>
TaskListPtr edit(const TaskListPtr& list, std::size_t index, F change, TimeMs now = 2000) {
    // Copying the vector copies only pointers, so every other row stays the very record it was and
    // only the row at index becomes a new one.
    TaskList copy = *list;
    Task task = *copy[index];
    change(task);
    // The stamp is set even when change does nothing, which is how
    // AStepThatChangedNothingVisibleIsStillAStep gets a list that differs only in updatedAt.
    task.updatedAt = now;
    copy[index] = makeTask(task);
    return makeList(std::move(copy));
}

// Drops one row without touching its children, so callers use it only on rows that have none.
TaskListPtr without(const TaskListPtr& list, std::size_t index) {
    TaskList copy = *list;
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(index));
    return makeList(std::move(copy));
}

// One token per task: a dot per depth level, then id and title; b1 at depth 1 titled "b1" gives
// ".b1(b1) ".
std::string shape(const TaskListPtr& list) {
    std::string out;
    for (const TaskPtr& task : *list) {
        out += std::string(static_cast<std::size_t>(task->depth), '.') + task->id + "(" + task->title + ") ";
    }
    return out;
}

// After 101 edits the title runs from "a" through "0" to "100". Only the last 100 steps survive,
// so undoing all of them stops at "0", and the step from "a" is gone.
TEST(UndoHistoryTest, KeepsTheLastHundredStepsAndForgetsRedoOnANewEdit) {
    UndoHistory history;
    TaskListPtr list = tree({{"a", 0}});
    for (int i = 0; i < 101; ++i) {
        TaskListPtr next = edit(list, 0, [&](Task& t) { t.title = std::to_string(i); });
        history.record(list, next);
        list = next;
    }
    EXPECT_EQ(history.undoCount(), 100u);
    for (int i = 0; i < 100; ++i) {
        list = *history.undo(list, NOW);
    }
    EXPECT_EQ((*list)[0]->title, "0") << "the first edit fell off the history";
    EXPECT_EQ(history.undo(list, NOW), std::nullopt);

    // One redo leaves 99 of the 100 undone steps redoable; recording a fresh step must then drop
    // all of them.
    list = *history.redo(list, NOW);
    EXPECT_EQ(history.redoCount(), 99u);
    history.record(list, edit(list, 0, [](Task& t) { t.title = "new"; }));
    EXPECT_EQ(history.redoCount(), 0u);
    EXPECT_EQ(history.redo(list, NOW), std::nullopt);
}

// Recording the same list pointer as both sides is not a step, and a record made between pause and
// resume is dropped rather than queued.
TEST(UndoHistoryTest, RecordsNothingWhilePausedOrForTheSameList) {
    UndoHistory history;
    TaskListPtr list = tree({{"a", 0}});
    history.record(list, list);
    history.pause();
    history.record(list, edit(list, 0, [](Task& t) { t.title = "typed"; }));
    EXPECT_EQ(history.undoCount(), 0u);
    history.resume();
    history.record(list, edit(list, 0, [](Task& t) { t.title = "committed"; }));
    EXPECT_EQ(history.undoCount(), 1u);
    history.clear();
    EXPECT_EQ(history.undoCount(), 0u);
    EXPECT_EQ(history.undo(list, NOW), std::nullopt);
}

// For each list operation, undo must give back records equal to the start in the same order. Redo
// must give back the operation's own result, including an inserted task's id from the
// SequentialIdSource, not a new one.
TEST(UndoHistoryTest, UndoAndRedoOfListOperationsRestoreTheVeryRecords) {
    testing::SequentialIdSource ids;
    const OpContext context{2000, &ids};
    TaskListPtr start = tree({{"a", 0}, {"b", 0}, {"b1", 1}, {"b2", 1}, {"c", 0}});
    struct Case {
        const char* name;
        ListOp op;
        int index;
    };
    for (Case c : {Case{"insert", ListOp::InsertAfter, 1}, Case{"indent", ListOp::Indent, 1},
                   Case{"outdent", ListOp::Outdent, 2}, Case{"move up", ListOp::MoveUp, 4},
                   Case{"force delete", ListOp::ForceDelete, 1}, Case{"toggle", ListOp::ToggleComplete, 3}}) {
        SCOPED_TRACE(c.name);
        OpOutcome outcome = runListOp(c.op, *start, c.index, context);
        ASSERT_TRUE(outcome);
        UndoHistory history;
        history.record(start, outcome->list);
        TaskListPtr undone = *history.undo(outcome->list, NOW);
        EXPECT_EQ(*undone, *start) << "same records, same order";
        TaskListPtr redone = *history.redo(undone, NOW);
        EXPECT_EQ(*redone, *outcome->list) << "a redone insertion keeps its id";
    }
}

// The edit changes only updatedAt (1000 to 2000), yet it is still a step: undo answers a new list
// and puts the stamp back to 1000.
TEST(UndoHistoryTest, AStepThatChangedNothingVisibleIsStillAStep) {
    UndoHistory history;
    TaskListPtr list = tree({{"a", 0}});
    TaskListPtr committed = edit(list, 0, [](Task&) {});
    history.record(list, committed);
    TaskListPtr undone = *history.undo(committed, NOW);
    EXPECT_NE(undone, committed);
    EXPECT_EQ((*undone)[0]->updatedAt, 1000);
}

TEST(UndoHistoryTest, UndoRevertsOnlyTheUsersOwnChange) {
    struct Case {
        const char* name;
        // What a teammate does to the list after my step (which retitled "b" to "mine" and made it todo).
        TaskListPtr (*teammate)(const TaskListPtr&);
        std::string expected;
    };
    const Case cases[] = {
        {"teammate changed another field of my task",
         [](const TaskListPtr& l) {
             return edit(
                 l, 1, [](Task& t) { t.notes = "their notes"; }, 3000);
         },
         "a(a) b(b) c(c) "},
        {"teammate changed the same field",
         [](const TaskListPtr& l) {
             return edit(
                 l, 1, [](Task& t) { t.title = "theirs"; }, 3000);
         },
         "a(a) b(theirs) c(c) "},
        {"teammate deleted my task", [](const TaskListPtr& l) { return without(l, 1); }, "a(a) c(c) "},
        {"teammate changed another task",
         [](const TaskListPtr& l) {
             return edit(
                 l, 2, [](Task& t) { t.title = "c2"; }, 3000);
         },
         "a(a) b(b) c(c2) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndoHistory history;
        TaskListPtr before = tree({{"a", 0}, {"b", 0}, {"c", 0}});
        TaskListPtr mine = edit(before, 1, [](Task& t) {
            t.title = "mine";
            t.status = Status::Todo;
        });
        history.record(before, mine);
        TaskListPtr current = c.teammate(mine);
        TaskListPtr undone = *history.undo(current, NOW);
        EXPECT_EQ(shape(undone), c.expected);
        EXPECT_EQ(findInvariantViolation(*undone), std::nullopt);
        for (const TaskPtr& task : *undone) {
            if (task->id == "b") {
                EXPECT_EQ(task->status, Status::Draft);
                // Undo may hand back the very record from before, which keeps its stamp of 1000;
                // any record it has to rebuild, such as b merged with the teammate's notes, is
                // stamped NOW.
                EXPECT_EQ(task->updatedAt, task == (*before)[1] ? 1000 : NOW);
            }
            if (task->notes) {
                EXPECT_EQ(*task->notes, "their notes");
            }
        }

        // Redo brings my change back and still leaves theirs.
        TaskListPtr redone = *history.redo(undone, NOW + 1);
        for (const TaskPtr& task : *redone) {
            if (task->id == "b") {
                EXPECT_EQ(task->status, Status::Todo);
                // When the teammate wrote the title after me, redo keeps their title and only
                // brings back my status.
                EXPECT_EQ(task->title, c.expected.find("theirs") != std::string::npos ? "theirs" : "mine");
            }
        }
    }
}

// ForceDelete at index 2 removes b together with b1, leaving a, a1, c. The teammate then drops a,
// which leaves a1 at depth 1 with no parent, and puts x between a1 and c.
TEST(UndoHistoryTest, RestoredTasksFitIntoWhatTeammatesLeft) {
    testing::SequentialIdSource ids;
    const OpContext context{2000, &ids};

    // I delete b with its child; a teammate then deletes a, b's previous sibling, and puts x where b was.
    TaskListPtr start = tree({{"a", 0}, {"a1", 1}, {"b", 0}, {"b1", 1}, {"c", 0}});
    OpOutcome deleted = runListOp(ListOp::ForceDelete, *start, 2, context);
    ASSERT_TRUE(deleted);
    UndoHistory history;
    history.record(start, deleted->list);

    TaskList theirs = *deleted->list;
    theirs.erase(theirs.begin());
    // x copies b whole, pos 3000 included, so the restored b must find a place next to a row with
    // the same position; the expected order puts x first.
    Task x = *(*start)[2];
    x.id = "x";
    x.title = "x";
    theirs.insert(theirs.begin() + 1, makeTask(x)); // same pos as b had
    TaskListPtr current = makeList(theirs);

    TaskListPtr undone = *history.undo(current, NOW);
    EXPECT_EQ(findInvariantViolation(*undone), std::nullopt) << shape(undone);
    EXPECT_EQ(shape(undone), "a1(a1) x(x) b(b) .b1(b1) c(c) ");
    // The orphaned child of the deleted a is lifted to the top and told so.
    EXPECT_EQ((*undone)[0]->depth, 0);
    EXPECT_EQ((*undone)[0]->updatedAt, NOW);
}

TEST(UndoHistoryTest, StepsFindTheirTasksAfterRowsAboveThemChanged) {
    testing::SequentialIdSource ids;
    // A step that touches many tasks (b and its ten children) and one that touches a single task.
    TaskListPtr start = tree({{"a", 0},
                              {"b", 0},
                              {"c1", 1},
                              {"c2", 1},
                              {"c3", 1},
                              {"c4", 1},
                              {"c5", 1},
                              {"c6", 1},
                              {"c7", 1},
                              {"c8", 1},
                              {"c9", 1},
                              {"c10", 1},
                              {"d", 0}});
    // Indenting b at index 1 carries its ten children down with it, so this step touches eleven
    // tasks.
    OpOutcome indented = runListOp(ListOp::Indent, *start, 1, OpContext{2000, &ids});
    ASSERT_TRUE(indented);
    // Index 12 is d, so the second step touches a single task.
    OpOutcome toggled = runListOp(ListOp::ToggleComplete, *indented->list, 12, OpContext{2001, &ids});
    ASSERT_TRUE(toggled);
    UndoHistory history;
    history.record(start, indented->list);
    history.record(indented->list, toggled->list);

    // A teammate adds a row at the top, so every row stands one lower than when the steps were made.
    TaskList theirs = *toggled->list;
    // x copies a, depth 0 included, and pos 500 puts it above every other row.
    Task x = *theirs[0];
    x.id = "x";
    x.title = "x";
    x.pos = 500;
    theirs.insert(theirs.begin(), makeTask(x));

    TaskListPtr undone = *history.undo(makeList(theirs), NOW);
    // With x on top, d stands at 13 rather than 12, and undoing the toggle must still find it
    // there.
    EXPECT_EQ((*undone)[13]->status, Status::Draft);
    undone = *history.undo(undone, NOW);
    EXPECT_EQ(shape(undone), "x(x) a(a) b(b) .c1(c1) .c2(c2) .c3(c3) .c4(c4) .c5(c5) .c6(c6) .c7(c7) .c8(c8) "
                             ".c9(c9) .c10(c10) d(d) ");
    EXPECT_EQ(findInvariantViolation(*undone), std::nullopt);
}

// b is removed, c is retitled and e is added after d. a and d are the same records in both lists
// and must yield no entry, leaving exactly three.
TEST(UndoHistoryTest, DiffKeepsOnlyTouchedTasks) {
    TaskListPtr before = tree({{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}});
    TaskList after = *before;
    after.erase(after.begin() + 1);
    // edit builds a whole new list only to take its new record for c; slot 1 is where c stands
    // once b is erased.
    after[1] = edit(before, 2, [](Task& t) { t.title = "c2"; })->at(2);
    Task e = *(*before)[3];
    e.id = "e";
    e.pos = 5000;
    after.push_back(makeTask(e));
    UndoStep step = diffLists(*before, after);
    ASSERT_EQ(step.entries.size(), 3u);
    // The expected order is the edited c, then the added e with no before, then the removed b with
    // no after.
    EXPECT_EQ(step.entries[0].before, (*before)[2]);
    EXPECT_EQ(step.entries[0].after->title, "c2");
    EXPECT_EQ(step.entries[1].before, nullptr);
    EXPECT_EQ(step.entries[1].after->id, "e");
    EXPECT_EQ(step.entries[2].before, (*before)[1]);
    EXPECT_EQ(step.entries[2].after, nullptr);
}

} // namespace
} // namespace nubo
