/*
 * Tests insertAt, moveSubtree and removeSubtrees. Each takes a TaskList and returns a TreeEdit
 * holding a new list, the index and count of the affected tasks, any removed ids, and on failure
 * an error kind with the id that caused it. Inputs come from outline and results are compared with
 * describe, so expected values read as outlines in which "+" marks the inserted task. Every
 * successful edit must pass findInvariantViolation. The insert and remove tests also check that
 * untouched records are shared by address with the input list. A Placement reads as a parent id, a
 * sibling to follow, and a flag that puts the task first instead of last.
 */
#include "core/tree_edits.h"

#include "core/tree.h"
#include "tree_notation.h"

#include <gtest/gtest.h>

#include <set>

namespace nubo {
namespace {

using nubo::testing::describe;
using nubo::testing::outline;

// Edit time passed to every call; the move test expects each moved task's updatedAt to equal it.
constexpr TimeMs NOW = 5'000;

// The id prefix is what lets describe and the checks below single this task out. InsertAt expects
// to find this id and title at edit.at, and it is the only id excused from sharing.
Task fresh() {
    Task task;
    // Shown as "+" by describe.
    task.id = "00000000-new";
    task.title = "new";
    return task;
}

// Joins ids with single spaces and no trailing separator, so {"A1", "A11"} gives "A1 A11" and an
// empty vector gives "".
std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        out += (out.empty() ? "" : " ") + id;
    }
    return out;
}

// Every record the edit did not need to touch is the very same record as before.
void expectSharedExcept(const TaskList& before, const TaskList& after, const std::set<std::string>& changed) {
    // Comparison is by address, so a value-equal copy of an untouched task still fails; tasks
    // named in changed are not checked at all.
    std::set<const Task*> old;
    for (const auto& task : before) {
        old.insert(task.get());
    }
    for (const auto& task : after) {
        if (!changed.contains(task->id)) {
            EXPECT_TRUE(old.contains(task.get())) << task->id << " was copied";
        }
    }
}

TEST(InsertAt, PlacesATaskUnderAParentAfterASiblingOrAtTheTop) {
    const TaskList list = outline("A .A1 ..A11 .A2 B");
    struct Case {
        const char* name;
        Placement where;
        std::string expected;
    };
    // In "after a sibling, past its subtasks", A1 owns A11, so the new task lands after A11 at
    // A1's depth. "last at the top" and "after the last task" must give the same outline.
    const Case cases[] = {
        {"last at the top", {}, "A .A1 ..A11 .A2 B +"},
        {"first at the top", {std::nullopt, std::nullopt, true}, "+ A .A1 ..A11 .A2 B"},
        {"last under a parent", {"A", std::nullopt}, "A .A1 ..A11 .A2 .+ B"},
        {"first under a parent", {"A", std::nullopt, true}, "A .+ .A1 ..A11 .A2 B"},
        {"under a leaf", {"A2", std::nullopt}, "A .A1 ..A11 .A2 ..+ B"},
        {"after a sibling, past its subtasks", {std::nullopt, "A1"}, "A .A1 ..A11 .+ .A2 B"},
        {"after the last task", {std::nullopt, "B"}, "A .A1 ..A11 .A2 B +"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeEdit edit = insertAt(list, fresh(), c.where, NOW);
        ASSERT_FALSE(edit.error);
        EXPECT_EQ(describe(edit.list), c.expected);
        EXPECT_EQ(findInvariantViolation(edit.list), std::nullopt);
        // Guards the index before it is used to read the new record.
        ASSERT_LT(edit.at, edit.list.size());
        EXPECT_EQ(edit.list[edit.at]->id, "00000000-new");
        EXPECT_EQ(edit.list[edit.at]->title, "new");
        expectSharedExcept(list, edit.list, {"00000000-new"});
    }
}

TEST(InsertAt, RefusesAPlaceNamingAMissingTask) {
    const TaskList list = outline("A .A1");
    // A parent that is not in the list fails with NoSuchParent, and the missing id is echoed in
    // errorId.
    TreeEdit underMissing = insertAt(list, fresh(), {"gone", std::nullopt}, NOW);
    EXPECT_EQ(underMissing.error, TreeEditError::NoSuchParent);
    EXPECT_EQ(underMissing.errorId, "gone");
    // Here the parent A exists but the sibling does not, which gives NoSuchSibling instead.
    TreeEdit afterMissing = insertAt(list, fresh(), {"A", "gone"}, NOW);
    EXPECT_EQ(afterMissing.error, TreeEditError::NoSuchSibling);
    EXPECT_EQ(afterMissing.errorId, "gone");
}

TEST(InsertAt, MakesRoomWhenTheNeighboursLieTooClose) {
    // Outline positions are 1000, 2000 and 3000. B is pulled down to sit exactly MIN_POS_GAP above
    // A, so no position between them keeps that gap to both. The insert must still succeed with
    // every adjacent gap at least MIN_POS_GAP.
    TaskList list = outline("A B C");
    Task crowded = *list[1];
    crowded.pos = list[0]->pos + MIN_POS_GAP;
    // The record is rebuilt from an edited copy and put back, rather than changed in place.
    list[1] = makeTask(crowded);
    TreeEdit edit = insertAt(list, fresh(), {std::nullopt, "A"}, NOW);
    ASSERT_FALSE(edit.error);
    EXPECT_EQ(describe(edit.list), "A + B C");
    EXPECT_EQ(findInvariantViolation(edit.list), std::nullopt);
    for (std::size_t i = 1; i < edit.list.size(); ++i) {
        EXPECT_GE(edit.list[i]->pos - edit.list[i - 1]->pos, MIN_POS_GAP);
    }
}

TEST(MoveSubtree, CarriesTheSubtreeToItsNewPlace) {
    const TaskList list = outline("A .A1 ..A11 .A2 B .B1 C");
    struct Case {
        const char* name;
        const char* id;
        Placement where;
        std::string expected;
        // Number of tasks moved, the task plus its descendants: 2 for A1 with A11, and 4 for A
        // with A1, A11 and A2.
        std::size_t count;
    };
    const Case cases[] = {
        {"last under another parent", "A1", {"B", std::nullopt}, "A .A2 B .B1 .A1 ..A11 C", 2},
        {"first under another parent", "A1", {"B", std::nullopt, true}, "A .A2 B .A1 ..A11 .B1 C", 2},
        {"out to the top after a sibling", "A1", {std::nullopt, "C"}, "A .A2 B .B1 C A1 .A11", 2},
        {"deeper, under a leaf", "B", {"A2", std::nullopt}, "A .A1 ..A11 .A2 ..B ...B1 C", 2},
        {"first at the top", "B", {std::nullopt, std::nullopt, true}, "B .B1 A .A1 ..A11 .A2 C", 2},
        {"last at the top", "A", {}, "B .B1 C A .A1 ..A11 .A2", 4},
        {"after a sibling within its parent", "A1", {std::nullopt, "A2"}, "A .A2 .A1 ..A11 B .B1 C", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeEdit edit = moveSubtree(list, c.id, c.where, NOW);
        ASSERT_FALSE(edit.error);
        EXPECT_EQ(describe(edit.list), c.expected);
        EXPECT_EQ(findInvariantViolation(edit.list), std::nullopt);
        EXPECT_EQ(edit.list[edit.at]->id, c.id);
        EXPECT_EQ(edit.count, c.count);
        // Every task in the moved block, descendants included, must be stamped with NOW. Their
        // depth can change with the move: in "deeper, under a leaf" B goes from depth 0 to 2 and
        // B1 from 1 to 3.
        for (std::size_t j = edit.at; j < edit.at + edit.count; ++j) {
            EXPECT_EQ(edit.list[j]->updatedAt, NOW);
        }
    }
}

TEST(MoveSubtree, RefusesAPlaceInsideItsOwnSubtreeOrNamingAMissingTask) {
    const TaskList list = outline("A .A1 ..A11 .A2 B");
    struct Case {
        const char* name;
        const char* id;
        Placement where;
        TreeEditError error;
        const char* errorId;
    };
    // Naming the moved task itself or any of its descendants, as parent or as sibling, is refused
    // with IntoOwnSubtree and errorId set to the named task. A missing moved id gives NoSuchTask,
    // and a missing parent or sibling gives the same errors as insertAt.
    const Case cases[] = {
        {"under its own descendant", "A", {"A11", std::nullopt}, TreeEditError::IntoOwnSubtree, "A11"},
        {"under itself", "A1", {"A1", std::nullopt}, TreeEditError::IntoOwnSubtree, "A1"},
        {"after its own child", "A", {std::nullopt, "A2"}, TreeEditError::IntoOwnSubtree, "A2"},
        {"after itself", "B", {std::nullopt, "B"}, TreeEditError::IntoOwnSubtree, "B"},
        {"a task that is not there", "gone", {}, TreeEditError::NoSuchTask, "gone"},
        {"under a task that is not there", "B", {"gone", std::nullopt}, TreeEditError::NoSuchParent, "gone"},
        {"after a task that is not there", "B", {std::nullopt, "gone"}, TreeEditError::NoSuchSibling, "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeEdit edit = moveSubtree(list, c.id, c.where, NOW);
        EXPECT_EQ(edit.error, c.error);
        EXPECT_EQ(edit.errorId, c.errorId);
        // A refused move returns an empty list rather than the input.
        EXPECT_TRUE(edit.list.empty());
    }
}

TEST(RemoveSubtrees, RemovesNestedSubtreesOnce) {
    const TaskList list = outline("A .A1 ..A11 .A2 B .B1 C");
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::string expected;
        std::string removed;
    };
    // removedIds holds each task once. It lists the ids in request order, each followed by the
    // rest of its subtree, skipping any task already taken. So {"A11", "A"} gives "A11 A A1 A2"
    // and {"C", "C"} gives "C".
    const Case cases[] = {
        {"a subtree", {"A1"}, "A .A2 B .B1 C", "A1 A11"},
        {"a leaf", {"B1"}, "A .A1 ..A11 .A2 B C", "B1"},
        {"an ancestor after its descendant", {"A11", "A"}, "B .B1 C", "A11 A A1 A2"},
        {"a descendant after its ancestor", {"A", "A1"}, "B .B1 C", "A A1 A11 A2"},
        {"the same task twice", {"C", "C"}, "A .A1 ..A11 .A2 B .B1", "C"},
        {"several", {"B", "A2"}, "A .A1 ..A11 C", "B B1 A2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeEdit edit = removeSubtrees(list, c.ids);
        ASSERT_FALSE(edit.error);
        EXPECT_EQ(describe(edit.list), c.expected);
        EXPECT_EQ(joined(edit.removedIds), c.removed);
        EXPECT_EQ(edit.count, edit.removedIds.size());
        EXPECT_EQ(findInvariantViolation(edit.list), std::nullopt);
        // With no ids excused, every surviving task must be the very record it was, so removal may
        // not restamp or reposition the rest.
        expectSharedExcept(list, edit.list, {});
    }
}

TEST(RemoveSubtrees, KeepsAtLeastOneTaskAndRefusesAMissingId) {
    const TaskList list = outline("A .A1 B");
    // Asking to remove every task is refused with WouldEmptyList.
    TreeEdit everything = removeSubtrees(list, {"A1", "A", "B"});
    EXPECT_EQ(everything.error, TreeEditError::WouldEmptyList);
    // One missing id fails the whole request with NoSuchTask, though A1 and B exist.
    TreeEdit missing = removeSubtrees(list, {"A1", "gone", "B"});
    EXPECT_EQ(missing.error, TreeEditError::NoSuchTask);
    EXPECT_EQ(missing.errorId, "gone");
}

} // namespace
} // namespace nubo
