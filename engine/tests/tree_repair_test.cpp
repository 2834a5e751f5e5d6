/*
 * Tests repairTree, which takes a task list whose depths, parents and positions may break the tree
 * invariants, plus a time. It returns a TreeRepair holding the mended tasks and the changes that
 * describe each mended record. A well-formed list must come back with the same records and no
 * changes. Each broken case must keep every task in its original order, pass
 * findInvariantViolation, and stamp only replaced records with the given time. Applying the
 * changes to the broken list with applyPatches must reproduce the mended list, and
 * changesTreeShape is tested for which change sets can affect the tree's shape.
 */
#include "sync/tree_repair.h"

#include "core/tree.h"

#include <gtest/gtest.h>

#include <limits>

namespace nubo {
namespace {

// One raw task row; a null parent leaves parentId unset. Unlike outline, nothing here keeps rows
// consistent, so lists can be built broken on purpose.
struct Row {
    const char* id;
    int depth;
    double pos;
    const char* parent;
};

TaskList listOf(std::initializer_list<Row> rows) {
    TaskList list;
    for (const auto& row : rows) {
        Task task;
        task.id = row.id;
        task.depth = row.depth;
        task.pos = row.pos;
        if (row.parent) {
            task.parentId = row.parent;
        }
        // An old stamp, so a repaired record stands out by updatedAt 99 or 5.
        task.updatedAt = 1;
        list.push_back(makeTask(std::move(task)));
    }
    return list;
}

TEST(RepairTree, LeavesAWellFormedListAloneAndSharesItsRecords) {
    TaskList list =
        listOf({{"a", 0, 1000, nullptr}, {"b", 1, 2000, "a"}, {"c", 2, 3000, "b"}, {"d", 0, 4000, nullptr}});
    TreeRepair repair = repairTree(list, 99);
    EXPECT_TRUE(repair.changes.empty());
    ASSERT_EQ(repair.tasks.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Compares the shared pointers, not values: a well-formed list must not be copied.
        EXPECT_EQ(repair.tasks[i], list[i]);
    }
}

TEST(RepairTree, MendsEachInvariantWithoutDroppingTasks) {
    struct Case {
        const char* name;
        TaskList broken;
        // The mended depth, position and parent of each task, in the same order as the broken
        // list.
        std::vector<std::tuple<int, double, std::optional<std::string>>> expected; // depth, pos, parent
    };
    // In "equal positions", c goes to 1750, midway between its equal neighbour b at 1500 and d at
    // 2000. At the end of the list, b, equal to a at 1000, goes to 2000. In the mutual-parent case
    // the first task cannot be indented, so a drops to the top and b's claim on a becomes correct.
    std::vector<Case> cases = {
        {"first task indented (its parent was deleted)",
         listOf({{"c", 1, 1000, "gone"}, {"d", 2, 2000, "c"}}),
         {{0, 1000, std::nullopt}, {1, 2000, "c"}}},
        {"a depth jump of two",
         listOf({{"a", 0, 1000, nullptr}, {"b", 2, 2000, "x"}}),
         {{0, 1000, std::nullopt}, {1, 2000, "a"}}},
        {"a parent that is no longer the nearest task one level up",
         listOf({{"a", 0, 1000, nullptr}, {"b", 0, 2000, nullptr}, {"c", 1, 3000, "a"}}),
         {{0, 1000, std::nullopt}, {0, 2000, std::nullopt}, {1, 3000, "b"}}},
        {"equal positions from two concurrent inserts",
         listOf({{"a", 0, 1000, nullptr},
                 {"b", 0, 1500, nullptr},
                 {"c", 0, 1500, nullptr},
                 {"d", 0, 2000, nullptr}}),
         {{0, 1000, std::nullopt},
          {0, 1500, std::nullopt},
          {0, 1750, std::nullopt},
          {0, 2000, std::nullopt}}},
        {"an orphan whose parent is gone",
         listOf({{"a", 0, 1000, nullptr}, {"b", 1, 2000, "gone"}, {"c", 2, 3000, "b"}}),
         {{0, 1000, std::nullopt}, {1, 2000, "a"}, {2, 3000, "b"}}},
        {"two tasks naming each other as parent",
         listOf({{"a", 1, 1000, "b"}, {"b", 1, 2000, "a"}}),
         {{0, 1000, std::nullopt}, {1, 2000, "a"}}},
        {"equal positions at the end of the list",
         listOf({{"a", 0, 1000, nullptr}, {"b", 0, 1000, nullptr}}),
         {{0, 1000, std::nullopt}, {0, 2000, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TreeRepair repair = repairTree(c.broken, 99);
        ASSERT_EQ(repair.tasks.size(), c.expected.size());
        EXPECT_EQ(findInvariantViolation(repair.tasks), std::nullopt);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(repair.tasks[i]->id, c.broken[i]->id);
            EXPECT_EQ(repair.tasks[i]->depth, std::get<0>(c.expected[i]));
            EXPECT_EQ(repair.tasks[i]->pos, std::get<1>(c.expected[i]));
            EXPECT_EQ(repair.tasks[i]->parentId, std::get<2>(c.expected[i]));
        }
        // Every mended task is reported once, stamped, with exactly what changed and updatedAt.
        std::size_t mended = 0;
        for (std::size_t i = 0; i < c.broken.size(); ++i) {
            // A record counts as mended when its pointer differs, so unchanged records must be
            // shared for the counts to match.
            if (repair.tasks[i] != c.broken[i]) {
                ++mended;
                EXPECT_EQ(repair.tasks[i]->updatedAt, 99);
            }
        }
        ASSERT_EQ(repair.changes.size(), mended);
        for (const auto& change : repair.changes) {
            // Each change carries the new stamp, and none names the title, which repair leaves
            // alone.
            EXPECT_TRUE(change.fields.has(TaskField::UpdatedAt));
            EXPECT_FALSE(change.fields.has(TaskField::Title));
        }
    }
}

TEST(RepairTree, ItsChangesTurnTheBrokenListIntoTheMendedOneForClients) {
    // c is indented two levels under a missing parent, d repeats c's position, and e both jumps
    // depth and sits below d's position.
    TaskList broken = listOf({{"c", 2, 1000, "gone"}, {"d", 0, 1000, nullptr}, {"e", 3, 900, "d"}});
    TreeRepair repair = repairTree(broken, 5);
    TaskList patched = applyPatches(broken, repair.changes);
    ASSERT_EQ(patched.size(), repair.tasks.size());
    for (std::size_t i = 0; i < patched.size(); ++i) {
        // Compares record values, not pointers.
        EXPECT_EQ(*patched[i], *repair.tasks[i]);
    }
}

TEST(RepairTree, SpacesAListAnewWhenAPositionIsBeyondTheBounds) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    // Twice MAX_POS, both infinities and NaN are all treated alike. Each time the whole list is
    // given POS_GAP times one, two and three in its existing order, and the patches must reproduce
    // that.
    for (double wild : {2 * MAX_POS, -INF, INF, std::numeric_limits<double>::quiet_NaN()}) {
        TaskList broken = listOf({{"a", 0, 1000, nullptr}, {"b", 1, wild, "a"}, {"c", 0, 900, nullptr}});
        TreeRepair repair = repairTree(broken, 5);
        // Streaming wild names the failing value in the message.
        ASSERT_EQ(repair.tasks.size(), 3u) << wild;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(repair.tasks[i]->id, broken[i]->id) << wild;
            EXPECT_EQ(repair.tasks[i]->pos, POS_GAP * static_cast<double>(i + 1)) << wild;
        }
        TaskList patched = applyPatches(broken, repair.changes);
        ASSERT_EQ(patched.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(*patched[i], *repair.tasks[i]) << wild;
        }
    }
}

TEST(RepairTree, IsNeededOnlyAfterChangesToTheTreeShape) {
    Task task;
    task.id = "a";
    // Builds an update of task "a" that names the given fields and sets no values.
    auto update = [](std::initializer_list<TaskField> named) {
        TaskFields fields;
        for (TaskField field : named) {
            fields.name(field);
        }
        return TaskChange::update("a", fields);
    };
    struct Case {
        const char* name;
        ChangeSet changes;
        bool shape;
    };
    // In these cases the answer is true exactly when a change names Pos, Depth or ParentId, or
    // creates, removes or reorders tasks. "an indent" shows one such change among others is
    // enough.
    std::vector<Case> cases = {
        {"nothing", {}, false},
        {"title, status and notes", {update({TaskField::Title, TaskField::Status, TaskField::Notes})}, false},
        {"tokens and stamps",
         {update({TaskField::Tags, TaskField::Priority, TaskField::DueDate, TaskField::Assignee,
                  TaskField::StatusChangedAt, TaskField::UpdatedAt})},
         false},
        {"a move", {update({TaskField::Pos, TaskField::UpdatedAt})}, true},
        {"an indent", {update({TaskField::Title}), update({TaskField::Depth})}, true},
        {"a new parent", {update({TaskField::ParentId})}, true},
        {"a create", {TaskChange::create(makeTask(task))}, true},
        {"a delete", {TaskChange::remove("a")}, true},
        {"a reorder", {TaskChange::reorder(makeList({makeTask(task)}))}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changesTreeShape(c.changes), c.shape) << c.name;
    }
}

} // namespace
} // namespace nubo
