/*
 * Tests the change-set functions: computeChanges diffing two lists, stampChanged, applyPatches,
 * and the JSON form read by readChangeSet. Small helpers build tasks with a fixed createdAt and a
 * chosen updatedAt, make edited copies, and render change sets as compact JSON, so that
 * expectations pin the exact wire text. RandomLists produces before/after pairs that keep the rule
 * computeChanges relies on. The property test checks three things: that applying the diff gives
 * the target sorted by pos, that applying it twice changes nothing, and that a set read back from
 * its JSON applies the same way.
 */
#include "sync/changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace nubo {
namespace {

// The title is derived from the id; createdAt is fixed at 50, and updatedAt defaults to 100.
Task makeRecord(const std::string& id, double pos, TimeMs updatedAt = 100) {
    Task task;
    task.id = id;
    task.title = "task " + id;
    task.pos = pos;
    task.createdAt = 50;
    task.updatedAt = updatedAt;
    return task;
}

TaskPtr record(const std::string& id, double pos, TimeMs updatedAt = 100) {
    return makeTask(makeRecord(id, pos, updatedAt));
}

// The source record is never changed; the result is always a new record, even when the edit
// changes nothing.
template <typename Edit> TaskPtr edited(const TaskPtr& task, Edit edit) {
    Task copy = *task;
    edit(copy);
    return makeTask(std::move(copy));
}

// Both the value and the field name are set; a change carries only the named fields.
TaskFields titleField(const std::string& title) {
    TaskFields fields;
    fields.values.title = title;
    fields.name(TaskField::Title);
    return fields;
}

// A compact dump, so the expected strings fix field order and spelling.
std::string text(const ChangeSet& changes) {
    return changeSetToJson(changes).dump();
}

std::vector<std::string> ids(const TaskList& list) {
    std::vector<std::string> out;
    for (const auto& task : list) {
        out.push_back(task->id);
    }
    return out;
}

// Tag order is not a change (the tags are the same set of words), so it is not compared either.
bool sameValues(const TaskList& a, const TaskList& b) {
    // The four-iterator form also fails on lists of different lengths. Tags are compared on sorted
    // copies.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TaskPtr& x, const TaskPtr& y) {
        Task left = *x;
        Task right = *y;
        std::sort(left.tags.begin(), left.tags.end());
        std::sort(right.tags.begin(), right.tags.end());
        return left == right;
    });
}

// A failed parse or read is reported through EXPECT, and an empty set is returned so the calling
// test can go on.
ChangeSet readBack(const ChangeSet& changes) {
    auto parsed = parseJson(text(changes));
    EXPECT_TRUE(parsed);
    auto read = readChangeSet(*parsed.value, UnknownOps::Reject);
    EXPECT_TRUE(read) << read.error;
    return read ? *read.value : ChangeSet{};
}

TEST(ComputeChanges, SharedOrEqualRecordsGiveNothing) {
    TaskList list = {record("a", 1000), record("b", 2000)};
    EXPECT_TRUE(computeChanges(list, list).empty());
    // Distinct records holding equal values also give nothing.
    TaskList copies = {makeTask(*list[0]), makeTask(*list[1])};
    EXPECT_TRUE(computeChanges(list, copies).empty());
    EXPECT_TRUE(computeChanges({}, {}).empty());
}

TEST(ComputeChanges, ExaminesOnlyTasksWithANewUpdatedAtOrPos) {
    auto a = record("a", 1000);
    // A new title without a new updatedAt or pos is not seen: every edit must stamp updatedAt.
    EXPECT_TRUE(computeChanges({a}, {edited(a, [](Task& t) { t.title = "new"; })}).empty());

    // updatedAt is listed even though it is still 100.
    EXPECT_EQ(text(computeChanges({a}, {edited(a, [](Task& t) { t.pos = 1500; })})),
              R"([{"op":"update","taskId":"a","fields":{"pos":1500,"updatedAt":100}}])");
    EXPECT_EQ(text(computeChanges({a}, {edited(a, [](Task& t) { t.updatedAt = 200; })})),
              R"([{"op":"update","taskId":"a","fields":{"updatedAt":200}}])");
}

TEST(StampChanged, AnEditWithinTheSameMillisecondStillShowsAsAChange) {
    TaskPtr a = record("a", 1, 100);
    TaskPtr b = record("b", 2, 100);
    TaskList before{a, b};
    TaskList after{edited(a, [](Task& t) { t.title = "typed in the same ms"; }), b, record("new", 3, 100)};
    // Both edited a and the new task carry updatedAt 100, so the title edit is invisible until
    // stamped.
    ASSERT_EQ(computeChanges(before, after).size(), 1U) << "unstamped, only the new record is seen";

    stampChanged(before, after);
    // The edited record ends at 101, one above the 100 it shared with its old self.
    EXPECT_EQ(after[0]->updatedAt, 101);
    EXPECT_EQ(after[1], b) << "an untouched record keeps its identity";
    EXPECT_EQ(after[2]->updatedAt, 100) << "a new record has nothing to be newer than";
    ChangeSet changes = computeChanges(before, after);
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(text({changes[0]}),
              R"([{"op":"update","taskId":"a","fields":{"title":"typed in the same ms","updatedAt":101}}])");
}

TEST(ComputeChanges, ListsEveryDifferingFieldInOrderWithUpdatedAtLast) {
    // a and b differ in every field, and the fields are set in a jumbled order. The expected text
    // lists them in one fixed order, with cleared optionals as null and updatedAt last.
    auto a = edited(record("a", 1000), [](Task& t) {
        t.notes = "<p>n</p>";
        t.statusChangedAt = 70;
        t.tags = {"x"};
    });
    auto b = edited(a, [](Task& t) {
        t.updatedAt = 300;
        t.statusChangedAt.reset();
        t.assignee = "maya";
        t.dueDate = 86'400'000;
        t.priority = Priority::Low;
        t.notes.reset();
        t.parentId = "p";
        t.pos = 2000;
        t.depth = 1;
        t.status = Status::Todo;
        t.title = "T";
        t.tags = {"y", "x"};
    });
    EXPECT_EQ(text(computeChanges({a}, {b})),
              R"([{"op":"update","taskId":"a","fields":{"title":"T","status":"todo","depth":1,"pos":2000,)"
              R"("parentId":"p","notes":null,"priority":"low","dueDate":86400000,"assignee":"maya",)"
              R"("tags":["y","x"],"statusChangedAt":null,"updatedAt":300}}])");
}

TEST(ComputeChanges, TagsCompareAsMultisets) {
    struct Case {
        std::vector<std::string> before, after;
        bool listed;
    };
    // Reordering alone is not listed, but a change in how often a tag occurs is.
    const Case cases[] = {
        {{"a", "b"}, {"b", "a"}, false},
        {{"a", "a"}, {"a", "b"}, true},
        {{"a"}, {"a", "a"}, true},
        {{}, {"a"}, true},
    };
    for (const auto& c : cases) {
        auto was = edited(record("t", 1000), [&](Task& t) { t.tags = c.before; });
        auto now = edited(was, [&](Task& t) {
            t.tags = c.after;
            t.updatedAt = 200;
        });
        // The updatedAt bump makes every case yield exactly one update, whether or not tags are
        // listed.
        auto changes = computeChanges({was}, {now});
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].fields.has(TaskField::Tags), c.listed) << text(changes);
    }
}

TEST(ComputeChanges, DeletionsComeFirstThenCreatesAndUpdatesInTheOrderOfAfter) {
    auto a = record("a", 1000);
    auto b = record("b", 2000);
    auto c = record("c", 3000);
    // The new task sorts first and the deleted one last: order in the set still puts the delete first.
    auto created = record("n", 500);
    auto movedA = edited(a, [](Task& t) { t.updatedAt = 200; });
    // b is unchanged, c is deleted, n is created and a is updated.
    auto changes = computeChanges({a, b, c}, {created, movedA, b});
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].op, ChangeOp::Delete);
    EXPECT_EQ(changes[0].taskId, "c");
    EXPECT_EQ(changes[1].op, ChangeOp::Create);
    EXPECT_EQ(changes[1].task, created);
    EXPECT_EQ(changes[2].op, ChangeOp::Update);
    EXPECT_EQ(changes[2].taskId, "a");
}

TEST(ApplyPatches, IgnoresChangesThatFindNothingOrDuplicateATask) {
    auto a = record("a", 1000);
    auto b = record("b", 2000);
    // A create of an existing id and an update or delete of a missing id must all leave the list
    // as it was.
    const ChangeSet noOps = {TaskChange::create(record("a", 5000, 999)),
                             TaskChange::update("zz", titleField("x")), TaskChange::remove("zz")};
    // Padding with further no-ops takes the indexed path as well as the plain scan.
    for (std::size_t padding : {0, 20}) {
        ChangeSet changes = noOps;
        for (std::size_t i = 0; i < padding; ++i) {
            changes.push_back(TaskChange::remove("missing" + std::to_string(i)));
        }
        TaskList result = applyPatches({a, b}, changes);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[0], a) << "untouched records are shared, and the old a keeps its values";
        EXPECT_EQ(result[1], b);
    }
}

TEST(ApplyPatches, UpdatesTheFirstOfDuplicateIdsAndDeletesEveryOne) {
    // Id d appears twice, at pos 1000 and pos 3000.
    TaskList list = {record("d", 1000), record("x", 2000), record("d", 3000)};
    TaskFields title = titleField("first");
    for (std::size_t padding : {0, 20}) {
        ChangeSet changes = {TaskChange::update("d", title)};
        for (std::size_t i = 0; i < padding; ++i) {
            changes.push_back(TaskChange::remove("missing" + std::to_string(i)));
        }
        TaskList updated = applyPatches(list, changes);
        ASSERT_EQ(updated.size(), 3u);
        EXPECT_EQ(updated[0]->title, "first");
        // The second d keeps the title makeRecord gave it.
        EXPECT_EQ(updated[2]->title, "task d");

        changes.push_back(TaskChange::remove("d"));
        EXPECT_EQ(ids(applyPatches(list, changes)), std::vector<std::string>{"x"});
    }
}

TEST(ApplyPatches, ReorderReplacesTheWholeListIncludingLocalTasks) {
    TaskList local = {record("a", 1000), record("local", 1500), record("b", 2000)};
    auto replacement = makeList({record("b", 1000), record("a", 2000)});
    TaskFields title = titleField("after");
    // The create before the reorder and the local-only task are both lost; the update after it
    // applies to the replacement's a.
    TaskList result = applyPatches(local, {TaskChange::create(record("c", 3000)),
                                           TaskChange::reorder(replacement), TaskChange::update("a", title)});
    EXPECT_EQ(ids(result), (std::vector<std::string>{"b", "a"}));
    // The replacement's records are shared, not copied.
    EXPECT_EQ(result[0], (*replacement)[0]);
    EXPECT_EQ(result[1]->title, "after");
}

TEST(ApplyPatches, SortsByPosStablyHoweverManyRunsTheResultHas) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        TaskList shuffled;
        // Each round has 0 to 59 tasks.
        int count = static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i) {
            // Few distinct positions, so ties are common and stability shows.
            shuffled.push_back(record("t" + std::to_string(i), static_cast<double>(rng() % 12) * 250));
        }
        TaskList expected = shuffled;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const TaskPtr& x, const TaskPtr& y) { return x->pos < y->pos; });
        EXPECT_EQ(applyPatches({}, {TaskChange::reorder(makeList(shuffled))}), expected);
    }
}

// Random lists A and B in which every task B changed carries a new updatedAt or pos (the one rule
// computeChanges relies on), with every field exercised, including clearing values and duplicate tags.
class RandomLists {
public:
    explicit RandomLists(unsigned seed) : rng_(seed) {}

    // Ids are never reused, and positions are unique across everything this generator makes, so
    // sorting by pos has a single answer.
    std::pair<TaskList, TaskList> next() {
        TaskList before;
        int count = pick(40);
        for (int i = 0; i < count; ++i) {
            auto task = makeRecord("t" + std::to_string(nextId_++), freshPos(), 100);
            randomise(task);
            before.push_back(makeTask(std::move(task)));
        }
        std::sort(before.begin(), before.end(),
                  [](const TaskPtr& x, const TaskPtr& y) { return x->pos < y->pos; });

        TaskList after;
        for (const auto& task : before) {
            // Out of 20 rolls, 0–2 delete (15%), 3–9 edit (35%), 10–11 make an equal copy (10%),
            // and 12–19 keep the same record (40%).
            int roll = pick(20);
            if (roll < 3) {
                continue; // deleted
            }
            if (roll < 10) {
                Task copy = *task;
                randomise(copy);
                // Stamp 0 gives a new updatedAt only, 1 a new pos only, and 2 both, so each edited
                // copy carries at least one of them.
                int stamp = pick(3);
                if (stamp != 1) {
                    copy.updatedAt = task->updatedAt + 1 + pick(1000);
                }
                if (stamp != 0) {
                    copy.pos = freshPos();
                }
                after.push_back(makeTask(std::move(copy)));
            } else if (roll < 12) {
                after.push_back(makeTask(*task)); // equal values, another record
            } else {
                after.push_back(task);
            }
        }
        // Up to four new tasks, with updatedAt 500, are inserted at random places.
        for (int created = pick(5); created > 0; --created) {
            auto task = makeRecord("t" + std::to_string(nextId_++), freshPos(), 500);
            randomise(task);
            after.insert(after.begin() + pick(static_cast<int>(after.size()) + 1), makeTask(std::move(task)));
        }
        // Half the pairs leave after unsorted, so applyPatches must do the sorting.
        if (pick(2) == 0) {
            std::sort(after.begin(), after.end(),
                      [](const TaskPtr& x, const TaskPtr& y) { return x->pos < y->pos; });
        }
        return {before, after};
    }

private:
    // Returns a value in [0, bound); bound must be positive.
    int pick(int bound) { return static_cast<int>(rng_() % static_cast<unsigned>(bound)); }

    double freshPos() {
        for (;;) {
            // Multiples of 1/8, so values are exact in a double; the loop retries until a position
            // is unused.
            double pos = static_cast<double>(pick(1'000'000)) / 8;
            if (usedPos_.insert(pos).second) {
                return pos;
            }
        }
    }

    template <typename T> std::optional<T> maybe(T value) {
        return pick(2) == 0 ? std::optional<T>() : std::optional<T>(std::move(value));
    }

    // Each field changes with chance one in three. Tags draw only from WORDS[1] and WORDS[2], so
    // duplicates occur.
    void randomise(Task& task) {
        static const char* const WORDS[] = {"", "a", "b", "Ship it #ops", "é😀"};
        if (pick(3) == 0) {
            task.title = WORDS[pick(5)];
        }
        if (pick(3) == 0) {
            task.status = static_cast<Status>(pick(STATUS_COUNT));
        }
        if (pick(3) == 0) {
            task.depth = pick(4);
        }
        if (pick(3) == 0) {
            task.parentId = maybe(std::string("t") + std::to_string(pick(10)));
        }
        if (pick(3) == 0) {
            task.notes = maybe(std::string(pick(2) ? "<p>n</p>" : ""));
        }
        if (pick(3) == 0) {
            task.priority = maybe(static_cast<Priority>(pick(3)));
        }
        if (pick(3) == 0) {
            task.dueDate = maybe(static_cast<TimeMs>(pick(5)) * 86'400'000);
        }
        if (pick(3) == 0) {
            task.assignee = maybe(std::string(WORDS[pick(5)]));
        }
        if (pick(3) == 0) {
            task.tags.clear();
            for (int n = pick(4); n > 0; --n) {
                task.tags.push_back(WORDS[1 + pick(2)]);
            }
        }
        if (pick(3) == 0) {
            task.statusChangedAt = maybe(static_cast<TimeMs>(pick(1000)));
        }
    }

    std::mt19937 rng_;
    int nextId_ = 0;
    std::set<double> usedPos_;
};

TEST(ChangeSets, ApplyingTheDifferenceGivesTheTargetOrderedByPosAndIsIdempotent) {
    // The fixed seed makes every failing round reproducible.
    RandomLists lists(20250310);
    for (int round = 0; round < 400; ++round) {
        auto [before, after] = lists.next();
        ChangeSet changes = computeChanges(before, after);

        TaskList expected = after;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const TaskPtr& x, const TaskPtr& y) { return x->pos < y->pos; });
        TaskList once = applyPatches(before, changes);
        ASSERT_TRUE(sameValues(once, expected)) << "round " << round << ": " << text(changes);
        // The set applied a second time, to its own result, must change nothing.
        ASSERT_TRUE(sameValues(applyPatches(once, changes), once)) << "round " << round;
        // What a peer reads from the wire applies the same way.
        ASSERT_TRUE(sameValues(applyPatches(before, readBack(changes)), expected)) << "round " << round;
    }
}

TEST(ChangeSetJson, ReadingRefusesMalformedChangesWithTheirIndex) {
    const std::string task =
        R"({"id":"a","title":"","status":"draft","depth":0,"pos":1,"createdAt":1,"updatedAt":1})";
    struct Case {
        std::string text;
        std::string error;
    };
    // Each case expects only a substring, which locates the fault by change index and nested path.
    const Case cases[] = {
        {R"({"op":"delete"})", "expected an array of changes"},
        {R"([1])", "change 0: expected an object"},
        {R"([{"taskId":"a"}])", "change 0: field \"op\": missing"},
        {R"([{"op":"delete","taskId":"a"},{"op":3}])", "change 1: field \"op\": expected a string"},
        {R"([{"op":"merge"}])", "change 0: field \"op\": unknown op \"merge\""},
        {R"([{"op":"delete"}])", "change 0: field \"taskId\": missing"},
        {R"([{"op":"delete","taskId":""}])", "change 0: field \"taskId\""},
        {R"([{"op":"update","taskId":"a"}])", "change 0: field \"fields\": missing"},
        {R"([{"op":"update","taskId":"a","fields":[]}])", "change 0: fields: expected an object"},
        {R"([{"op":"update","taskId":"a","fields":{"id":"b"}}])",
         "change 0: fields: field \"id\": cannot be changed"},
        {R"([{"op":"update","taskId":"a","fields":{"createdAt":1}}])",
         "fields: field \"createdAt\": cannot be"},
        {R"([{"op":"update","taskId":"a","fields":{"colour":"red"}}])",
         "fields: field \"colour\": not a task field"},
        {R"([{"op":"update","taskId":"a","fields":{"status":"done"}}])",
         "fields: field \"status\": unknown status"},
        {R"([{"op":"update","taskId":"a","fields":{"depth":"1"}}])", "fields: field \"depth\""},
        {R"([{"op":"update","taskId":"a","fields":{"title":null}}])", "fields: field \"title\""},
        {R"([{"op":"create"}])", "change 0: field \"task\": missing"},
        {R"([{"op":"create","task":{"title":""}}])", "change 0: task: field \"id\": missing"},
        {R"([{"op":"reorder","tasks":{}}])", "change 0: tasks: expected an array of tasks"},
        {R"([{"op":"reorder","tasks":[)" + task + R"(,{"id":"b"}]}])", "change 0: tasks: task 1: field"},
    };
    for (const auto& c : cases) {
        auto parsed = parseJson(c.text);
        ASSERT_TRUE(parsed) << c.text;
        auto result = readChangeSet(*parsed.value, UnknownOps::Reject);
        EXPECT_FALSE(result) << c.text;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.text << " gave: " << result.error;
    }
}

TEST(ChangeSetJson, UnknownOpsAreSkippedOnlyWhenAsked) {
    auto parsed = parseJson(R"([{"op":"merge","x":1},{"op":"delete","taskId":"a"}])");
    ASSERT_TRUE(parsed);
    // Under Reject, one unknown op fails the whole set.
    EXPECT_FALSE(readChangeSet(*parsed.value, UnknownOps::Reject));
    auto skipped = readChangeSet(*parsed.value, UnknownOps::Skip);
    ASSERT_TRUE(skipped) << skipped.error;
    ASSERT_EQ(skipped.value->size(), 1u);
    EXPECT_EQ((*skipped.value)[0].op, ChangeOp::Delete);
}

TEST(ChangeSetJson, CreateAndReorderCarryWholeTasks) {
    auto task = edited(record("a", 1000), [](Task& t) { t.statusChangedAt = 5; });
    ChangeSet changes = {TaskChange::create(task), TaskChange::reorder(makeList({task, record("b", 2000)}))};
    ChangeSet back = readBack(changes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(*back[0].task, *task);
    EXPECT_TRUE(sameValues(*back[1].tasks, *changes[1].tasks));
    // Writing the read-back set gives the same text as the original.
    EXPECT_EQ(text(back), text(changes));
}

} // namespace
} // namespace nubo
