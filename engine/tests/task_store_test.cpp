/*
 * Tests TaskStore against a recording adapter, a fake clock and a fake scheduler. The fixture's
 * factory makes one RecordingAdapter per bucket and keeps a raw pointer to it in adapters. Every
 * adapter call is appended to the shared calls vector, tagged with its bucket. The adapter holds
 * each callback until a test answers it, so tests can drive loading, seeding, older pages and
 * remote changes in any order. open() runs a bucket through its cached and fresh answers and then
 * clears calls, so each test sees only the calls its own actions cause.
 */
#include "store/task_store.h"

#include "core/tree.h"
#include "fakes.h"
#include "native/native_host.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nubo {
namespace {

using testing::FakeClock;
using testing::FakeScheduler;
using testing::ScopedTimeZone;
using testing::SequentialIdSource;

/// One call the store made on an adapter.
struct Call {
    std::string bucket;
    std::string kind; // syncField, syncChanges, saveSnapshot, createBatch, teardown, loadOlder, sendNext
    // Set only for syncField; empty for every other kind.
    std::string taskId;
    // The field object given to syncField; empty for other kinds.
    Json fields;
    // Set only for syncChanges, as the list before the change.
    TaskListPtr before;
    // The list handed to createBatch, saveSnapshot or syncChanges; tests compare it by pointer
    // with store.tasks().
    TaskListPtr after;
    // Filled in only for loadOlder, after the call has been recorded.
    TimeMs cursor = 0;
};

/// An adapter that records what the store asks of it and answers only when the test says so.
class RecordingAdapter final : public StorageAdapter {
public:
    // Holds a reference to the fixture's calls vector. The fixture declares calls before store, so
    // the vector is built first and destroyed after the store that owns the adapters.
    RecordingAdapter(std::string bucket, std::vector<Call>& calls)
        : bucket_(std::move(bucket)), calls_(calls) {}

    // Nothing is answered here; the callback waits in cached_ until a test calls answerCached.
    void loadCached(ListCallback done) override { cached_ = std::move(done); }
    // Both callbacks are kept: getTasks lets currentTasks read what the store gives its listener,
    // and onRemoteTasks is the route deliverRemote uses to push lists into the store.
    void startListener(std::function<TaskListPtr()> getTasks, RemoteCallback onRemoteTasks) override {
        getTasks_ = std::move(getTasks);
        remote_ = std::move(onRemoteTasks);
    }
    void loadFresh(int limit, std::function<void(LoadResult)> done) override {
        // Records the page size the store asked for; the opening test expects 200.
        freshLimit = limit;
        fresh_ = std::move(done);
    }
    void createBatch(TaskListPtr tasks, std::function<void(std::optional<std::string>)> done) override {
        // The list goes in as `after`, and completion waits for answerBatch.
        record("createBatch", "", {}, nullptr, tasks);
        batch_ = std::move(done);
    }
    void saveSnapshot(TaskListPtr tasks) override { record("saveSnapshot", "", {}, nullptr, tasks); }
    void syncChanges(const TaskListPtr& before, const TaskListPtr& after) override {
        record("syncChanges", "", {}, before, after);
    }
    void syncField(const std::string& taskId, const Json& fields) override {
        record("syncField", taskId, fields);
    }
    // The page-size argument is ignored; the cursor is written into the call just recorded.
    void loadOlder(TimeMs cursor, int, ListCallback done) override {
        record("loadOlder");
        calls_.back().cursor = cursor;
        older_ = std::move(done);
    }
    void teardown() override { record("teardown"); }
    void sendNext() override { record("sendNext"); }
    Unsubscribe onNextResponse(NextCallback callback) override {
        next_ = std::move(callback);
        // The returned unsubscribe clears next_, which the suggestions test checks through that
        // public field.
        return [this] { next_ = nullptr; };
    }

    // std::exchange empties the stored callback before invoking it, so each request is answered
    // once, and a callback that starts a new request can store it again.
    void answerCached(TaskList list) { std::exchange(cached_, nullptr)(makeList(std::move(list))); }
    void answerFresh(TaskList list) {
        std::exchange(fresh_, nullptr)(LoadResult{makeList(std::move(list)), {}});
    }
    void failFresh(std::string error) {
        // A failed fetch answers with no list and an error message.
        std::exchange(fresh_, nullptr)(LoadResult{nullptr, std::move(error)});
    }
    // An empty optional means the batch was stored; a string is its failure message.
    void answerBatch(std::optional<std::string> error = {}) {
        std::exchange(batch_, nullptr)(std::move(error));
    }
    void answerOlder(TaskList list) { std::exchange(older_, nullptr)(makeList(std::move(list))); }
    /// Another member's change (kept by the adapter beside the copy), or with `kept` false a room's list.
    void deliverRemote(TaskListPtr list, bool kept = true) { remote_(std::move(list), kept); }
    TaskListPtr currentTasks() const { return getTasks_(); }
    // True only while a loadFresh callback awaits its answer; it stays false if the store never
    // called loadFresh.
    bool waitingForFresh() const { return static_cast<bool>(fresh_); }

    int freshLimit = 0;
    // Public so a test can deliver suggestions directly and see unsubscribe clear it.
    NextCallback next_;

private:
    void record(std::string kind, std::string taskId = "", Json fields = {}, TaskListPtr before = nullptr,
                TaskListPtr after = nullptr) {
        calls_.push_back({bucket_, std::move(kind), std::move(taskId), std::move(fields), std::move(before),
                          std::move(after), 0});
    }

    std::string bucket_;
    std::vector<Call>& calls_;
    ListCallback cached_;
    std::function<void(LoadResult)> fresh_;
    std::function<void(std::optional<std::string>)> batch_;
    ListCallback older_;
    RemoteCallback remote_;
    std::function<TaskListPtr()> getTasks_;
};

/// A well-formed list from (title, depth) pairs, ids "t1", "t2", … and positions 1000, 2000, ….
TaskList rows(std::initializer_list<std::pair<const char*, int>> spec, Status status = Status::Draft) {
    TaskList list;
    // Holds the id of the last row at each depth. Resizing to the row's depth drops the deeper
    // entries, so back() is the parent. For {a,0},{b,1},{c,0},{"",1}: t2 gets parent t1, t3 has
    // none, and t4 gets t3. Each row's depth may rise by at most one over the row before it.
    std::vector<std::string> ancestors;
    int n = 0;
    for (const auto& [title, depth] : spec) {
        ++n;
        Task task;
        task.id = "t" + std::to_string(n);
        task.title = title;
        task.status = status;
        task.depth = depth;
        task.pos = 1000.0 * n;
        // Timestamps are 1'000'001, 1'000'002, … so rows differ in age as well as position.
        task.createdAt = task.updatedAt = 1'000'000 + n;
        ancestors.resize(static_cast<std::size_t>(depth));
        if (depth > 0) {
            task.parentId = ancestors.back();
        }
        ancestors.push_back(task.id);
        list.push_back(makeTask(task));
    }
    return list;
}

// Ids are "p" followed by createdAt, and createdAt rises from firstCreated. A page's range can
// therefore be read from its ids, while positions restart at 1000 on every call.
TaskList manyRows(int count, TimeMs firstCreated) {
    TaskList list;
    for (int i = 0; i < count; ++i) {
        Task task;
        task.id = "p" + std::to_string(firstCreated + i);
        task.pos = 1000.0 * (i + 1);
        task.createdAt = task.updatedAt = firstCreated + i;
        list.push_back(makeTask(task));
    }
    return list;
}

TaskPtr withTitle(const TaskPtr& task, std::string title, TimeMs now) {
    // The copy carries the new title and time, and the original shared task stays unchanged, so
    // the resulting list differs from the old one.
    Task copy = *task;
    copy.title = std::move(title);
    copy.updatedAt = now;
    return makeTask(copy);
}

std::vector<std::string> ids(const TaskListPtr& list) {
    std::vector<std::string> out;
    for (const TaskPtr& task : *list) {
        out.push_back(task->id);
    }
    return out;
}

class TaskStoreTest : public ::testing::Test {
protected:
    TaskStoreTest() {
        // Counts onChange notifications, so tests can check that an action which changes nothing
        // notifies nobody.
        store.setOnChange([this] { ++changes; });
    }

    /// The adapter the store made last.
    RecordingAdapter& adapter() { return *adapters.back(); }

    /// Opens a bucket whose device copy is `cached` and whose room answers `fresh`.
    RecordingAdapter& open(const std::string& bucket, TaskList fresh, TaskList cached = {}) {
        // Each call of init with a new bucket makes a fresh adapter through the factory, and that
        // adapter is the last one in adapters.
        store.init("u1", bucket);
        RecordingAdapter& opened = adapter();
        opened.answerCached(std::move(cached));
        opened.answerFresh(std::move(fresh));
        // Clearing drops the snapshot write the fresh list causes, so a test's own actions start
        // from an empty record.
        calls.clear();
        return opened;
    }

    // Formats each call as "bucket:kind", for order-sensitive comparisons across buckets.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const Call& call : calls) {
            out.push_back(call.bucket + ":" + call.kind);
        }
        return out;
    }

    using Rows = std::vector<std::pair<std::string, int>>;

    /// The list as title and depth of each row, top to bottom.
    Rows titlesAndDepths() const {
        Rows out;
        for (const TaskPtr& task : *store.tasks()) {
            out.emplace_back(task->title, task->depth);
        }
        return out;
    }

    // A fixed UTC zone keeps the calendar's day boundaries independent of the machine running the
    // tests.
    ScopedTimeZone zone{"UTC"};
    FakeClock clock;
    FakeScheduler scheduler{clock};
    LocalCalendar calendar;
    SequentialIdSource idSource;
    std::vector<Call> calls;
    std::vector<std::string> logs;
    std::vector<RecordingAdapter*> adapters;
    int changes = 0;
    // Declared last, the store is built after the clock, scheduler, calendar, id source and call
    // record it is given, and it is destroyed before them. The factory ignores its first argument.
    TaskStore store{[this](const std::string&, const std::string& bucket) {
                        auto made = std::make_unique<RecordingAdapter>(bucket, calls);
                        adapters.push_back(made.get());
                        return made;
                    },
                    StoreHost{clock, calendar, idSource, scheduler},
                    [this](const std::string& message) { logs.push_back(message); }};
};

// Every ListOp and StoreStep value below the two counts must have its own name that parses back to
// it. Parsing is case sensitive ("Undo" is rejected) and rejects the empty name.
TEST(StoreActionNames, NameEveryListOperationAndStoreStepOnce) {
    std::set<std::string_view> seen;
    std::vector<StoreAction> actions;
    actions.reserve(LIST_OP_COUNT + STORE_STEP_COUNT);
    for (int op = 0; op < LIST_OP_COUNT; ++op) {
        actions.emplace_back(static_cast<ListOp>(op));
    }
    for (int step = 0; step < STORE_STEP_COUNT; ++step) {
        actions.emplace_back(static_cast<StoreStep>(step));
    }
    for (const StoreAction& action : actions) {
        std::string_view name = storeActionName(action);
        EXPECT_TRUE(seen.insert(name).second) << name;
        EXPECT_EQ(parseStoreAction(name), action) << name;
    }
    EXPECT_EQ(storeActionName(ListOp::Indent), "indent");
    EXPECT_EQ(storeActionName(StoreStep::FocusDown), "focusDown");
    EXPECT_EQ(parseStoreAction("Undo"), std::nullopt);
    EXPECT_EQ(parseStoreAction(""), std::nullopt);
}

// Each case is a no-op for the layout below. Comparing tasks() by pointer shows that an unchanged
// action keeps the very same list object. Afterwards nothing has been sent and no history
// recorded.
TEST_F(TaskStoreTest, ActionsThatChangeNothingLeaveNoTrace) {
    struct Case {
        const char* name;
        StoreAction action;
        int index;
    };
    // Rows: 0 "a", 1 "b" (child of a), 2 "c" (last top-level), 3 "" (empty child of c; the last row).
    const Case cases[] = {
        {"indent first row", ListOp::Indent, 0},
        {"indent first child", ListOp::Indent, 1},
        {"outdent top level", ListOp::Outdent, 0},
        {"move first child up", ListOp::MoveUp, 1},
        {"move last child down", ListOp::MoveDown, 1},
        {"delete row with text", ListOp::DeleteTask, 0},
        {"status backward from draft", ListOp::StatusBackward, 2},
        {"focus up from the top", StoreStep::FocusUp, 0},
        {"focus down from the bottom", StoreStep::FocusDown, 3},
        {"index past the end", ListOp::Indent, 9},
        {"undo with no history", StoreStep::Undo, -1},
        {"redo with no history", StoreStep::Redo, -1},
    };
    open("b1", rows({{"a", 0}, {"b", 1}, {"c", 0}, {"", 1}}));
    TaskListPtr before = store.tasks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        // Deleting a row that has text is refused here; ForceDelete is the separate operation that
        // removes it.
        EXPECT_EQ(store.dispatch(c.action, c.index), std::nullopt);
        EXPECT_EQ(store.tasks(), before);
        EXPECT_EQ(store.pendingFocusIndex(), std::nullopt);
        EXPECT_EQ(changes, 0);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(store.history().undoCount(), 0u);
}

TEST_F(TaskStoreTest, ActionsCallForTheirCues) {
    struct Case {
        const char* name;
        StoreAction action;
        int index;
        Status status;
        std::optional<Cue> cue;
    };
    // Rows: 0 "a", 1 "b" (sibling), 2 "c" (child of b); all share `status`.
    const Case cases[] = {
        {"indent", ListOp::Indent, 1, Status::Draft, Cue::Release},
        {"outdent", ListOp::Outdent, 2, Status::Draft, Cue::Bloom},
        {"force delete", ListOp::ForceDelete, 0, Status::Draft, Cue::Press},
        {"forward to todo", ListOp::StatusForward, 0, Status::Draft, Cue::Tick},
        {"forward to complete", ListOp::StatusForward, 0, Status::InProgress, Cue::Success},
        {"backward to in progress", ListOp::StatusBackward, 0, Status::Complete, Cue::Press},
        {"backward from released to complete", ListOp::StatusBackward, 0, Status::Released, Cue::Success},
        {"toggle open task", ListOp::ToggleComplete, 0, Status::Todo, Cue::Success},
        {"toggle released task", ListOp::ToggleComplete, 0, Status::Released, Cue::Droplet},
        {"insert", ListOp::InsertAfter, 0, Status::Draft, std::nullopt},
        {"move down", ListOp::MoveDown, 0, Status::Draft, std::nullopt},
        {"move up", ListOp::MoveUp, 1, Status::Draft, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tearing down and reopening resets history, focus and the call record, so every case
        // counts from zero.
        store.teardown();
        open("b1", rows({{"a", 0}, {"b", 0}, {"c", 1}}, c.status));
        TaskListPtr before = store.tasks();
        EXPECT_EQ(store.dispatch(c.action, c.index), c.cue);
        EXPECT_NE(store.tasks(), before);
        // Every changing action sends exactly one syncChanges, whose before and after are the
        // store's own list pointers, and records exactly one undo step.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "syncChanges");
        EXPECT_EQ(calls[0].before, before);
        EXPECT_EQ(calls[0].after, store.tasks());
        EXPECT_EQ(store.history().undoCount(), 1u);
    }
    // Deleting an empty line changes the list but plays nothing.
    store.teardown();
    open("b1", rows({{"a", 0}, {"", 0}}));
    // Dispatching by name works like the enum. Removing empty row 1 asks the page to focus row 0,
    // and the pending focus can be consumed only once.
    EXPECT_EQ(store.dispatch("deleteTask", 1), std::nullopt);
    EXPECT_EQ(store.tasks()->size(), 1u);
    EXPECT_EQ(store.consumePendingFocus(), 0);
    EXPECT_EQ(store.consumePendingFocus(), std::nullopt);
}

TEST_F(TaskStoreTest, FocusMovesOneRowAndAsksTheInterfaceToFollow) {
    open("b1", rows({{"a", 0}, {"b", 0}, {"c", 0}}));
    // Focus steps move the index by one and set a pending focus, but they neither send anything
    // nor record history.
    store.dispatch(StoreStep::FocusDown, 1);
    EXPECT_EQ(store.focusedIndex(), 2);
    EXPECT_EQ(store.consumePendingFocus(), 2);
    store.dispatch("focusUp", 2);
    EXPECT_EQ(store.focusedIndex(), 1);
    EXPECT_EQ(store.consumePendingFocus(), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(store.history().undoCount(), 0u);
}

TEST_F(TaskStoreTest, FocusFollowsItsTaskWhenOthersChangeTheList) {
    // Rows t1 … t5; each case focuses one of them, lets another member change the list, and names the
    // task that must hold the focus afterwards.
    const TaskList start = rows({{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}});
    const auto newTask = [](const char* id, double pos) {
        Task task;
        task.id = id;
        task.pos = pos;
        return makeTask(task);
    };
    const auto pick = [&start](std::initializer_list<int> order) {
        TaskList out;
        for (int n : order) {
            out.push_back(start[static_cast<std::size_t>(n - 1)]);
        }
        return out;
    };
    struct Case {
        const char* name;
        int focused;
        TaskList remote;
        const char* expected;
        bool theirs = false;
    };
    const Case cases[] = {
        {"insert above", 2,
         [&] {
             TaskList list = start;
             list.insert(list.begin() + 1, newTask("x", 1500));
             return list;
         }(),
         "t3"},
        {"insert below", 2,
         [&] {
             TaskList list = start;
             list.insert(list.begin() + 3, newTask("x", 3500));
             return list;
         }(),
         "t3"},
        {"delete above", 2, pick({2, 3, 4, 5}), "t3"},
        {"delete below", 2, pick({1, 2, 3, 4}), "t3"},
        {"focused task moved to the top", 2, pick({3, 1, 2, 4, 5}), "t3"},
        {"another task moved from below to above", 2, pick({5, 1, 2, 3, 4}), "t3"},
        {"focused task renamed", 2,
         [&] {
             TaskList list = start;
             list[2] = withTitle(list[2], "renamed", 5);
             return list;
         }(),
         "t3"},
        {"focused task's title emptied", 2,
         [&] {
             TaskList list = start;
             list[2] = withTitle(list[2], "", 5);
             return list;
         }(),
         "t3", true},
        {"focused task deleted: the row above", 2, pick({1, 2, 4, 5}), "t2", true},
        {"focused task and the row above deleted: the row below", 2, pick({1, 4, 5}), "t4", true},
        {"first row deleted while focused: the row below", 0, pick({2, 3, 4, 5}), "t2", true},
        {"every neighbour gone: a row that is there", 4, {newTask("x", 1000)}, "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the bucket afresh, so focus set by setFocusedIndex starts out as the
        // user's own.
        RecordingAdapter& room = open("b1", start);
        store.setFocusedIndex(c.focused);
        EXPECT_FALSE(store.focusChangedByOthers());
        // deliverRemote defaults to a kept change, as a teammate's edit would arrive.
        room.deliverRemote(makeList(c.remote));
        ASSERT_GE(store.focusedIndex(), 0);
        // The focus is checked both by row index and by task id, so it must follow the task, not
        // the row number.
        EXPECT_EQ((*store.tasks())[static_cast<std::size_t>(store.focusedIndex())]->id, c.expected);
        EXPECT_EQ(store.focusedTaskId(), c.expected);
        // Only the cases marked `theirs`, where the focused task was deleted or its title emptied,
        // count as moved by others.
        EXPECT_EQ(store.focusChangedByOthers(), c.theirs) << "only a focus their change moved is theirs";
        store.teardown();
    }
}

TEST_F(TaskStoreTest, FocusFollowsItsTaskThroughUndoAndOlderPages) {
    RecordingAdapter& room = open("b1", rows({{"a", 0}, {"b", 0}, {"c", 0}}));
    // ForceDelete of row 0 leaves "b" at 0 and "c" at 1; undo then puts t1 back above them.
    store.dispatch(ListOp::ForceDelete, 0);
    store.setFocusedIndex(1); // "c"
    store.dispatch(StoreStep::Undo, -1);
    EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"t1", "t2", "t3"}));
    // Index 1 held "c"; after t1 returns above, "c" sits at 2 and the focus goes with it.
    EXPECT_EQ(store.focusedIndex(), 2) << "the restored row above does not take the focus";
    EXPECT_FALSE(store.focusChangedByOthers()) << "undo is the user's own doing";

    store.teardown();
    RecordingAdapter& paged = open("b2", manyRows(200, 5000));
    store.setFocusedIndex(10);
    store.loadOlder();
    paged.answerOlder(manyRows(3, 100));
    // Three older rows prepended in front push the focused row from index 10 to 13.
    EXPECT_EQ(store.focusedIndex(), 13);
    (void)room;
}

TEST_F(TaskStoreTest, EditsAndPendingFocusAddressTasksNotRows) {
    RecordingAdapter& room = open("b1", rows({{"a", 0}, {"b", 0}, {"c", 0}}));
    // InsertAfter 2 creates an empty row at index 3 and sets the pending focus to it.
    store.dispatch(ListOp::InsertAfter, 2); // a new empty row below "c", which the page will focus
    const std::string added = (*store.tasks())[3]->id;
    ASSERT_EQ(store.pendingFocusIndex(), 3);
    calls.clear();

    // A teammate's row lands above everything before the page took the focus, and keys arrive for rows
    // whose index has shifted.
    TaskList remote = *store.tasks();
    Task theirs;
    theirs.id = "x";
    theirs.pos = 500;
    remote.insert(remote.begin(), makeTask(theirs));
    room.deliverRemote(makeList(remote));
    // The pending focus follows the inserted task, which the row inserted at the top has pushed
    // from index 3 to 4.
    EXPECT_EQ(store.consumePendingFocus(), 4);

    // Edits by id reach the task wherever it now sits, and an unknown id ("gone") is ignored.
    store.updateTitle(added, "mine");
    // Committing another task first flushes the typed title that is still waiting, which is why
    // the typed edit is the first syncField.
    store.commitParsedTitle("t2", "b #tag");
    store.updateTitle("gone", "nowhere");
    EXPECT_EQ((*store.tasks())[4]->title, "mine");
    EXPECT_EQ((*store.tasks())[2]->tags, std::vector<std::string>{"tag"});
    // The teammate's row at the top stays untouched, with its empty title.
    EXPECT_EQ((*store.tasks())[0]->title, "");
    ASSERT_EQ(kinds(), (std::vector<std::string>{"b1:syncField", "b1:syncField"}));
    EXPECT_EQ(calls[0].taskId, added) << "the typed title, sent when the commit flushed it";
    EXPECT_EQ(calls[0].fields.find("title")->asString(), "mine");
    EXPECT_EQ(calls[1].taskId, "t2");
}

TEST_F(TaskStoreTest, OwnChangesReachTheDeviceOnceQuiet) {
    open("b1", rows({{"a", 0}}));
    store.dispatch(ListOp::InsertAfter, 0);
    // The typing comes 500 ms after the insertion and is itself sent after 500 ms. The snapshot
    // then needs a full second of quiet after that last change.
    scheduler.advance(500);
    store.updateTitle(1, "typed");
    calls.clear();
    scheduler.advance(999);
    EXPECT_EQ(kinds(), std::vector<std::string>{"b1:syncField"});
    scheduler.advance(1);
    ASSERT_EQ(kinds(), (std::vector<std::string>{"b1:syncField", "b1:saveSnapshot"}));
    EXPECT_EQ(calls[1].after, store.tasks());
    EXPECT_EQ((*calls[1].after)[1]->title, "typed");
}

TEST_F(TaskStoreTest, TypingThenEnterSendsTitleThenFieldsThenNewTask) {
    open("b1", rows({{"", 0}}));
    for (const char* text : {"a", "ab", "abc"}) {
        store.updateTitle(0, text);
        // Keys 100 ms apart keep restarting the send delay, so no edit goes out while typing
        // continues.
        scheduler.advance(100);
    }
    EXPECT_TRUE(calls.empty()) << "nothing is sent while keys follow each other";
    store.commitParsedTitle(0, "abc");
    store.dispatch(ListOp::InsertAfter, 0);

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, "syncField");
    EXPECT_EQ(calls[0].taskId, "t1");
    // The flushed title carries the time of the last keystroke, 100 ms before the commit; the
    // parsed fields that follow carry the commit time.
    EXPECT_EQ(calls[0].fields.dump(),
              R"({"title":"abc","updatedAt":)" + std::to_string(clock.now() - 100) + "}");
    EXPECT_EQ(calls[1].kind, "syncField");
    EXPECT_EQ(calls[1].fields.dump(),
              R"({"title":"abc","tags":[],"priority":null,"dueDate":null,"assignee":null,)"
              R"("updatedAt":)" +
                  std::to_string(clock.now()) + "}");
    EXPECT_EQ(calls[2].kind, "syncChanges");
    ASSERT_EQ(calls[2].after->size(), 2u);
    EXPECT_EQ((*calls[2].after)[1]->title, "");
    EXPECT_EQ(store.consumePendingFocus(), 1);
    // Typing alone records no step; only the commit and the insertion are undoable.
    EXPECT_EQ(store.history().undoCount(), 2u) << "only the commit and the insertion are steps";

    scheduler.advance(1000);
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"b1:syncField", "b1:syncField", "b1:syncChanges", "b1:saveSnapshot"}))
        << "the flushed title is not sent again; the quiet list goes to the device copy";
}

TEST_F(TaskStoreTest, CommitParsesTokensAndRewritesRelativeDates) {
    open("b1", rows({{"old !high @sam", 0}}));
    // The commit trims the surrounding spaces and rewrites the relative date word in the title. It
    // keeps "#ops" once, dropping the case-different "#OPS" as a duplicate tag. The new title has
    // no priority or assignee token, so both end up empty.
    store.commitParsedTitle(0, "  Ship it /tomorrow #ops #OPS  ");
    const Task& task = *(*store.tasks())[0];
    EXPECT_EQ(task.title, "Ship it /11-03-2025 #ops #OPS");
    EXPECT_EQ(task.tags, std::vector<std::string>{"ops"});
    EXPECT_EQ(task.priority, std::nullopt);
    EXPECT_EQ(task.assignee, std::nullopt);
    EXPECT_EQ(task.dueDate, calendar.midnightOf({2025, 3, 11}));
    ASSERT_EQ(calls.size(), 1u);
    // The parsed due date is sent as a number matching the stored value.
    EXPECT_EQ(calls[0].fields.find("dueDate")->asNumber(), static_cast<double>(*task.dueDate));
    EXPECT_EQ(calls[0].fields.find("tags")->dump(), R"(["ops"])");

    // Committing the same text again is still a step, and out-of-range rows are ignored.
    store.commitParsedTitle(0, "Ship it /11-03-2025 #ops #OPS");
    // Row 1 does not exist, so this commit records nothing and sends nothing.
    store.commitParsedTitle(1, "x");
    EXPECT_EQ(store.history().undoCount(), 2u);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(TaskStoreTest, TypedFieldIsSentHalfASecondAfterTheLastChange) {
    open("b1", rows({{"a", 0}, {"b", 0}}));
    changes = 0;
    // Text equal to the current title does nothing: no notification and no timer.
    store.updateTitle(0, "a");
    EXPECT_EQ(changes, 0) << "unchanged text does nothing";
    EXPECT_EQ(scheduler.pending(), 0u);

    store.updateTitle(0, "ab");
    scheduler.advance(400);
    // Each change restarts the 500 ms delay: after 400 ms and then another 499 ms nothing has gone
    // out, and one more millisecond sends the latest text.
    store.updateTitle(0, "abc");
    scheduler.advance(499);
    EXPECT_TRUE(calls.empty());
    scheduler.advance(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fields.find("title")->asString(), "abc");
    // History recording is paused while a field is being typed and resumes once the edit is sent,
    // and the typing itself leaves no undo step.
    EXPECT_TRUE(store.history().isTracking()) << "recording resumes once the edit is sent";
    EXPECT_EQ(store.history().undoCount(), 0u);

    // Notes: unchanged HTML still restarts the timer, and an empty text clears them.
    calls.clear();
    store.updateNotes(1, "<p>x</p>");
    scheduler.advance(300);
    store.updateNotes(1, "<p>x</p>");
    scheduler.advance(300);
    EXPECT_TRUE(calls.empty());
    // Unchanged notes still restart the timer. An empty text clears the notes, sent as null with
    // the time of this last call, 500 ms before the send.
    store.updateNotes(1, "");
    scheduler.advance(500);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].taskId, "t2");
    EXPECT_EQ(calls[0].fields.dump(),
              R"({"notes":null,"updatedAt":)" + std::to_string(clock.now() - 500) + "}");
    EXPECT_EQ((*store.tasks())[1]->notes, std::nullopt);
}

TEST_F(TaskStoreTest, TypingInAnotherRowSendsTheFirstRowAtOnce) {
    open("b1", rows({{"a", 0}, {"b", 0}}));
    store.updateTitle(0, "a1");
    scheduler.advance(200);
    // Starting to type in another row sends the first row's pending edit at once; the new row then
    // waits out its own delay.
    store.updateTitle(1, "b1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].taskId, "t1");
    EXPECT_EQ(calls[0].fields.find("title")->asString(), "a1");
    scheduler.advance(500);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].taskId, "t2");
}

TEST_F(TaskStoreTest, PendingEditOfAVanishedTaskIsDropped) {
    RecordingAdapter& room = open("b1", rows({{"a", 0}, {"b", 0}}));
    store.updateTitle(1, "typed");
    // The teammate's list drops t2 while its title is still waiting to be sent.
    room.deliverRemote(makeList({(*store.tasks())[0]}));
    scheduler.advance(TaskStore::SNAPSHOT_DELAY_MS);
    // Nothing is sent for the vanished task; only the device copy of the member's change is written.
    EXPECT_EQ(kinds(), std::vector<std::string>{"b1:saveSnapshot"});
    EXPECT_TRUE(store.history().isTracking());
}

TEST_F(TaskStoreTest, SwitchingBucketsSendsTypingToTheFirstBucketBeforeClosingIt) {
    open("b1", rows({{"a", 0}}));
    store.updateTitle(0, "typed");
    scheduler.advance(200);
    // Opening another bucket first sends the waiting edit, then writes the first bucket's copy,
    // then tears down its adapter, in that order.
    store.init("u1", "b2");
    std::vector<std::string> expected{"b1:syncField", "b1:saveSnapshot", "b1:teardown"};
    EXPECT_EQ(kinds(), expected);
    EXPECT_EQ(calls[0].fields.find("title")->asString(), "typed");
    EXPECT_EQ((*calls[1].after)[0]->title, "typed");
    // Timers started for b1 do not fire into b2 afterwards.
    scheduler.advance(1000);
    EXPECT_EQ(kinds(), expected) << "nothing reaches the second bucket";

    // The same through teardown(), as the interface does it.
    adapter().answerCached({});
    adapter().answerFresh(rows({{"x", 0}}));
    calls.clear();
    store.updateTitle(0, "x2");
    store.teardown();
    expected = {"b2:syncField", "b2:saveSnapshot", "b2:teardown"};
    EXPECT_EQ(kinds(), expected);
}

TEST_F(TaskStoreTest, TheCopyIsWrittenWhenQuietOrAtTheLongestDelayHoweverBusyTheList) {
    RecordingAdapter& room = open("b1", rows({{"a", 0}, {"b", 1}}));
    // Each snapshot is summarised as the two rows' titles joined by "|", so a test can see which
    // remote change and which typing it captured.
    auto saves = [this] {
        std::vector<std::string> out;
        for (const Call& call : calls) {
            if (call.kind == "saveSnapshot") {
                out.push_back((*call.after)[0]->title + "|" + (*call.after)[1]->title);
            }
        }
        return out;
    };
    // Another member changes the list every 200 ms while the user keeps typing in another row: the
    // adapter keeps both kinds of change beside the copy, so the whole list is not rewritten at every
    // change, but it is written at the longest delay even though the list never goes quiet.
    const int steps = static_cast<int>(TaskStore::SNAPSHOT_LONGEST_DELAY_MS / 200);
    for (int i = 0; i < steps; ++i) {
        TaskList next = *store.tasks();
        next[0] = withTitle(next[0], "remote " + std::to_string(i), clock.now());
        room.deliverRemote(makeList(std::move(next)));
        store.updateTitle(1, "typed " + std::to_string(i));
        scheduler.advance(200);
    }
    EXPECT_EQ(saves(), std::vector<std::string>{"remote " + std::to_string(steps - 1) + "|typed " +
                                                std::to_string(steps - 1)});
    // Neither remote changes nor typing create undo steps.
    EXPECT_EQ(store.history().undoCount(), 0U);

    // Then quiet: written once more, a second after the last change.
    calls.clear();
    TaskList next = *store.tasks();
    next[0] = withTitle(next[0], "last", clock.now());
    room.deliverRemote(makeList(std::move(next)));
    // After one remote change and then quiet, the copy is written exactly SNAPSHOT_DELAY_MS later.
    scheduler.advance(TaskStore::SNAPSHOT_DELAY_MS - 1);
    EXPECT_TRUE(saves().empty());
    scheduler.advance(1);
    EXPECT_EQ(saves().size(), 1U);

    // A room's whole list is kept nowhere else: written soon, and the user's typing does not postpone it.
    calls.clear();
    next = *store.tasks();
    next[0] = withTitle(next[0], "snapshot", clock.now());
    // With `kept` false the adapter holds no copy of this list, so it is written after
    // UNKEPT_SNAPSHOT_DELAY_MS even though typing follows.
    room.deliverRemote(makeList(std::move(next)), false);
    store.updateTitle(1, "typing on");
    scheduler.advance(TaskStore::UNKEPT_SNAPSHOT_DELAY_MS);
    EXPECT_EQ(saves(), std::vector<std::string>{"snapshot|typing on"});
}

TEST_F(TaskStoreTest, OpeningShowsTheDeviceCopyThenTheRoomsList) {
    store.init("u1", "b1");
    // The store counts as loading until the device copy answers, and the room's list is requested
    // right after.
    EXPECT_TRUE(store.isLoading());
    adapter().answerCached(rows({{"cached", 0}}));
    EXPECT_FALSE(store.isLoading());
    EXPECT_EQ((*store.tasks())[0]->title, "cached");
    EXPECT_EQ(store.bucketId(), "b1");
    EXPECT_EQ(adapter().freshLimit, 200);

    adapter().answerFresh(rows({{"fresh", 0}}));
    EXPECT_EQ((*store.tasks())[0]->title, "fresh");
    ASSERT_EQ(calls.size(), 1u);
    // The room's list replaces the device copy and is written back to the device at once.
    EXPECT_EQ(calls[0].kind, "saveSnapshot");
    EXPECT_EQ(calls[0].after, store.tasks());
    EXPECT_EQ(store.dispatch(StoreStep::Undo, -1), std::nullopt);
    EXPECT_EQ((*store.tasks())[0]->title, "fresh") << "opening is not an undo step";

    // An empty answer keeps the device copy.
    store.teardown();
    store.init("u1", "b2");
    adapter().answerCached(rows({{"cached", 0}}));
    // An empty room answer keeps the device copy on screen.
    adapter().answerFresh({});
    EXPECT_EQ((*store.tasks())[0]->title, "cached");
    EXPECT_FALSE(store.isLoading());

    // The same bucket again does nothing.
    std::size_t made = adapters.size();
    // Opening the bucket already open, or an empty bucket id, makes no new adapter.
    store.init("u1", "b2");
    EXPECT_EQ(adapters.size(), made);
    store.init("u1", "");
    EXPECT_EQ(adapters.size(), made);
}

TEST_F(TaskStoreTest, AnEmptyBucketIsSeededWithOneRow) {
    store.init("u1", "b1");
    adapter().answerCached({});
    adapter().answerFresh({});
    ASSERT_EQ(calls.size(), 1u);
    // When both copies are empty, one seed row is sent with createBatch, at position 1000, depth 0
    // and in draft.
    EXPECT_EQ(calls[0].kind, "createBatch");
    ASSERT_EQ(calls[0].after->size(), 1u);
    const Task& seed = *(*calls[0].after)[0];
    EXPECT_EQ(seed.pos, 1000);
    EXPECT_EQ(seed.depth, 0);
    EXPECT_EQ(seed.status, Status::Draft);
    EXPECT_TRUE(store.isLoading()) << "the row appears once the bucket has stored it";
    adapter().answerBatch();
    // The store shows exactly the list it sent in the batch, compared by pointer, and only once
    // the batch has been answered.
    EXPECT_EQ(store.tasks(), calls[0].after);
    EXPECT_FALSE(store.isLoading());
}

TEST_F(TaskStoreTest, AFailedOpenLeavesARealTaskQueuedForTheRoom) {
    struct Case {
        const char* name;
        bool failBatch;
    };
    // Two failure routes: the room's fetch fails, or the seeding batch fails after an empty
    // answer. Each must log once, stop loading, keep the bucket and show one seed row.
    for (Case c : {Case{"fetch fails", false}, Case{"seeding fails", true}}) {
        SCOPED_TRACE(c.name);
        store.teardown();
        calls.clear();
        logs.clear();
        store.init("u1", "b1");
        adapter().answerCached({});
        if (c.failBatch) {
            adapter().answerFresh({});
            adapter().answerBatch("createBatch timed out");
        } else {
            adapter().failFresh("room unreachable");
        }
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].rfind("Init failed: ", 0), 0u);
        EXPECT_FALSE(store.isLoading());
        EXPECT_EQ(store.bucketId(), "b1");
        ASSERT_EQ(store.tasks()->size(), 1u);
        const Task& seed = *(*store.tasks())[0];
        // The seed id is 36 characters long and has no "local-" prefix, and the seed is queued as
        // a syncChanges from an empty list.
        EXPECT_EQ(seed.id.size(), 36u);
        EXPECT_EQ(seed.id.rfind("local-", 0), std::string::npos);
        ASSERT_EQ(calls.back().kind, "syncChanges");
        EXPECT_TRUE(calls.back().before->empty());
        EXPECT_EQ(calls.back().after, store.tasks());
        if (c.failBatch) {
            EXPECT_EQ((*calls[0].after)[0]->id, seed.id) << "the row that failed to seed is the one queued";
        }
    }

    // With a device copy the failure keeps it and queues nothing.
    store.teardown();
    calls.clear();
    store.init("u1", "b3");
    adapter().answerCached(rows({{"cached", 0}}));
    adapter().failFresh("room unreachable");
    // With a device copy, a failed fetch keeps the copy and sends nothing.
    EXPECT_EQ((*store.tasks())[0]->title, "cached");
    EXPECT_TRUE(calls.empty());
}

TEST_F(TaskStoreTest, SwitchingBucketsWhileLoadingShowsOnlyTheSecond) {
    store.init("u1", "b1");
    RecordingAdapter& first = adapter();
    // b2 is opened before b1 has answered anything.
    store.init("u1", "b2");
    RecordingAdapter& second = adapter();
    first.answerCached(rows({{"first", 0}}));
    // b1's late cached answer is dropped, and b1 never goes on to ask for the room's list.
    EXPECT_TRUE(store.tasks()->empty());
    EXPECT_FALSE(first.waitingForFresh()) << "an overtaken load stops";
    second.answerCached({});
    second.answerFresh(rows({{"second", 0}}));
    EXPECT_EQ(store.bucketId(), "b2");
    ASSERT_EQ(store.tasks()->size(), 1u);
    EXPECT_EQ((*store.tasks())[0]->title, "second");
}

TEST_F(TaskStoreTest, OlderPagesAreAddedInFrontUntilAShortPage) {
    RecordingAdapter& room = open("b1", manyRows(200, 5000));
    // A first page of 200 rows fills the limit, so more may lie behind it.
    EXPECT_TRUE(store.hasMore());
    store.setFocusedIndex(3);
    bool done = false;
    store.loadOlder([&] { done = true; });
    bool secondDone = false;
    // A second request while one is still out sends nothing and calls its completion at once.
    store.loadOlder([&] { secondDone = true; });
    EXPECT_TRUE(secondDone) << "a request while one is out does nothing";
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "loadOlder");
    // The cursor is the oldest createdAt on screen: the first page starts at 5000.
    EXPECT_EQ(calls[0].cursor, 5000);
    room.answerOlder(manyRows(200, 4000));
    EXPECT_TRUE(done);
    EXPECT_TRUE(store.hasMore()) << "a full page may have more behind it";
    // 200 rows in front move the focus from 3 to 203.
    EXPECT_EQ(store.focusedIndex(), 203);

    store.loadOlder();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].cursor, 4000);
    room.answerOlder(manyRows(150, 3000));
    // 150 rows is a short page, so nothing more remains. The list grows to 200 + 200 + 150 = 550
    // rows, and the focus moves from 203 to 353.
    EXPECT_FALSE(store.hasMore());
    EXPECT_EQ(store.tasks()->size(), 550u);
    EXPECT_EQ((*store.tasks())[0]->createdAt, 3000);
    EXPECT_EQ(store.focusedIndex(), 353);
    // Loaded pages are not undo steps.
    EXPECT_EQ(store.history().undoCount(), 0u);

    calls.clear();
    store.loadOlder();
    EXPECT_TRUE(calls.empty()) << "nothing more to fetch";

    // A page that arrives after the bucket changed is dropped.
    store.teardown();
    open("b2", manyRows(200, 9000));
    store.loadOlder();
    RecordingAdapter& second = adapter();
    store.teardown();
    open("b3", rows({{"third", 0}}));
    // The page for b2 arrives only after b2 was closed and b3 opened, and it is dropped.
    second.answerOlder(manyRows(200, 1));
    EXPECT_EQ(store.tasks()->size(), 1u);
}

TEST_F(TaskStoreTest, TeardownForgetsTheBucketAndIgnoresItsAdapterAfterwards) {
    RecordingAdapter& room = open("b1", rows({{"a", 0}, {"b", 0}}));
    store.dispatch(ListOp::Indent, 1);
    store.setFocusedIndex(1);
    store.teardown();
    // Teardown empties the list and drops the bucket. It resets the focus to 0, clears the pending
    // focus and history, and goes back to loading.
    EXPECT_TRUE(store.tasks()->empty());
    EXPECT_EQ(store.bucketId(), std::nullopt);
    EXPECT_EQ(store.focusedIndex(), 0);
    EXPECT_EQ(store.pendingFocusIndex(), std::nullopt);
    EXPECT_TRUE(store.isLoading());
    EXPECT_EQ(store.history().undoCount(), 0u);
    // A list the old adapter delivers later is ignored.
    room.deliverRemote(makeList(rows({{"late", 0}})));
    EXPECT_TRUE(store.tasks()->empty());

    // With no bucket open there is no adapter to subscribe to, and requestNext sends nothing.
    EXPECT_EQ(store.onNextResponse([](const std::vector<NextItem>&) {}), std::nullopt);
    calls.clear();
    store.requestNext();
    EXPECT_TRUE(calls.empty());
}

TEST_F(TaskStoreTest, SuggestionsGoThroughTheOpenAdapter) {
    RecordingAdapter& room = open("b1", rows({{"a", 0}}));
    std::vector<NextItem> received;
    // The subscription passes through to the open adapter, and the returned unsubscribe clears the
    // adapter's callback.
    auto unsubscribe = store.onNextResponse([&](const std::vector<NextItem>& items) { received = items; });
    ASSERT_TRUE(unsubscribe.has_value());
    store.requestNext();
    ASSERT_EQ(kinds(), std::vector<std::string>{"b1:sendNext"});
    room.next_({NextItem{"t1", "a", Status::Todo, std::nullopt}});
    EXPECT_EQ(received.size(), 1u);
    (*unsubscribe)();
    EXPECT_FALSE(room.next_);
}

TEST_F(TaskStoreTest, LeavingThePageSendsTypingAndSavesTheDeviceCopy) {
    open("b1", rows({{"a", 0}}));
    store.updateTitle(0, "typed");
    // Leaving the page sends the waiting edit first and then writes the copy that contains it.
    store.leavePage();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"b1:syncField", "b1:saveSnapshot"}));
    EXPECT_EQ((*calls[1].after)[0]->title, "typed");

    // Hidden, then unloaded: the list written a moment ago is not written again, a changed one is.
    calls.clear();
    // The list has not changed since the last write, so nothing is written again.
    store.leavePage();
    EXPECT_TRUE(calls.empty());
    store.updateTitle(0, "typed more");
    store.leavePage();
    EXPECT_EQ(kinds(), (std::vector<std::string>{"b1:syncField", "b1:saveSnapshot"}));
}

TEST_F(TaskStoreTest, LeavingThePageWritesNoListTheDeviceAlreadyHas) {
    store.init("u1", "b1");
    RecordingAdapter& room = adapter();
    room.answerCached(rows({{"a", 0}}));
    // The list just read from the device is not written back.
    store.leavePage();
    EXPECT_TRUE(calls.empty()) << "the copy just read";

    // The room's first list reaches both the opening and the listener: one write, not one per route.
    room.answerFresh(rows({{"a", 0}, {"b", 0}}));
    // The same list arriving through the listener as well as the opening causes one write, not
    // two.
    room.deliverRemote(store.tasks());
    scheduler.advance(1000);
    EXPECT_EQ(kinds(), std::vector<std::string>{"b1:saveSnapshot"});
    calls.clear();
    store.setFocusedIndex(1);
    store.leavePage();
    EXPECT_TRUE(calls.empty()) << "the fresh list, written when it arrived";

    // A list from the room that has not been written yet is written on leaving, and the
    // quiet-period timer then finds nothing left to write.
    room.deliverRemote(makeList(rows({{"a", 0}})));
    store.leavePage();
    EXPECT_EQ(kinds(), std::vector<std::string>{"b1:saveSnapshot"}) << "a list from the room not yet written";
    calls.clear();
    scheduler.advance(1000);
    EXPECT_TRUE(calls.empty()) << "the quiet-period write finds it written";
}

TEST_F(TaskStoreTest, UndoAndRedoOfAnInsertionAreSentLikeEdits) {
    open("b1", rows({{"a", 0}}));
    store.dispatch(ListOp::InsertAfter, 0);
    const std::string added = (*store.tasks())[1]->id;
    store.setFocusedIndex(1);
    calls.clear();

    // Undoing the insertion sends a syncChanges from two rows to one, and the focus on the removed
    // row passes to row 0.
    store.dispatch(StoreStep::Undo, -1);
    EXPECT_EQ(ids(store.tasks()), std::vector<std::string>{"t1"});
    EXPECT_EQ(store.focusedIndex(), 0) << "the undone row hands the focus to its neighbour";
    // Redo sends the reverse change and restores the same task id, not a new one.
    store.dispatch(StoreStep::Redo, -1);
    EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"t1", added}));

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "syncChanges");
    EXPECT_EQ(calls[0].after->size(), 1u);
    EXPECT_EQ(calls[1].kind, "syncChanges");
    EXPECT_EQ(calls[1].before, calls[0].after);
    EXPECT_EQ(calls[1].after, store.tasks());
}

TEST_F(TaskStoreTest, TypingBetweenStepsIsUndoneAsTheUsersOwn) {
    open("b1", rows({{"", 0}}));
    store.updateTitle(0, "ab");
    store.commitParsedTitle(0, "ab #x");
    store.updateTitle(0, "ab #x more");
    store.updateNotes(0, "<p>n</p>");
    // The first undo restores the text typed before the second commit, with the first commit's
    // tags. The second undo goes back to the title typed before the first commit, with no notes or
    // tags.
    store.commitParsedTitle(0, "ab #x more #y");
    store.dispatch(StoreStep::Undo, -1);
    EXPECT_EQ((*store.tasks())[0]->title, "ab #x more");
    EXPECT_EQ((*store.tasks())[0]->tags, std::vector<std::string>{"x"});
    store.dispatch(StoreStep::Undo, -1);
    EXPECT_EQ((*store.tasks())[0]->title, "ab") << "the typing before the first commit is where it started";
    EXPECT_EQ((*store.tasks())[0]->notes, std::nullopt);
    EXPECT_TRUE((*store.tasks())[0]->tags.empty());
}

TEST_F(TaskStoreTest, UndoKeepsWhatATeammateChangedSince) {
    RecordingAdapter& room = open("b1", rows({{"a", 0}, {"b", 0}, {"c", 0}}));
    // My rename is of t1; the status change is of t2, which becomes row 1.
    store.commitParsedTitle(0, "mine");
    store.dispatch(ListOp::StatusForward, 1);

    // A teammate renames the task whose status I moved, and deletes the one I renamed.
    TaskList remote = *store.tasks();
    remote[1] = withTitle(remote[1], "theirs", clock.now());
    // The teammate renames t2 and deletes t1.
    remote.erase(remote.begin());
    room.deliverRemote(makeList(remote));
    // Advancing the clock shows that the undo stamps updatedAt with its own time, not the
    // teammate's.
    clock.advance(10);
    calls.clear();

    // Undoing the status change keeps the teammate's title. Undoing my rename of the deleted task
    // brings nothing back and sends nothing, so one call is recorded in all.
    store.dispatch(StoreStep::Undo, -1);
    store.dispatch(StoreStep::Undo, -1);
    ASSERT_EQ(store.tasks()->size(), 2u) << "the deleted task stays deleted";
    const Task& moved = *(*store.tasks())[0];
    EXPECT_EQ(moved.title, "theirs");
    EXPECT_EQ(moved.status, Status::Draft);
    EXPECT_EQ(moved.updatedAt, clock.now());
    EXPECT_EQ(findInvariantViolation(*store.tasks()), std::nullopt);
    ASSERT_EQ(calls.size(), 1u) << "undoing the rename of a gone task sends nothing";
}

TEST_F(TaskStoreTest, PastingAnOutlineInsertsASubtreeAsOneUndoStep) {
    open("b1", rows({{"a", 0}, {"b", 1}, {"", 0}, {"c", 0}}));
    // A single line is left as an ordinary title paste: it returns 0 and changes nothing.
    EXPECT_EQ(store.pasteOutline(0, "just one line\n"), 0) << "a single line stays a title paste";
    EXPECT_TRUE(calls.empty());

    // Below a row with children: after its subtree, at its depth, the outline's own nesting kept.
    EXPECT_EQ(store.pasteOutline(1, "x #tag\n\ty\nz"), 3);
    EXPECT_EQ(titlesAndDepths(),
              (Rows{{"a", 0}, {"b", 1}, {"x #tag", 1}, {"y", 2}, {"z", 1}, {"", 0}, {"c", 0}}));
    EXPECT_EQ((*store.tasks())[2]->tags, std::vector<std::string>{"tag"});
    EXPECT_EQ((*store.tasks())[3]->parentId, (*store.tasks())[2]->id);
    EXPECT_EQ(findInvariantViolation(*store.tasks()), std::nullopt);
    EXPECT_EQ(store.pendingFocusIndex(), 4);
    ASSERT_EQ(kinds(), std::vector<std::string>{"b1:syncChanges"});

    // Into the empty row, a Markdown list takes its place.
    EXPECT_EQ(store.pasteOutline(5, "- [x] done\n- [ ] open"), 2);
    EXPECT_EQ(
        titlesAndDepths(),
        (Rows{{"a", 0}, {"b", 1}, {"x #tag", 1}, {"y", 2}, {"z", 1}, {"done", 0}, {"open", 0}, {"c", 0}}));
    EXPECT_EQ((*store.tasks())[5]->status, Status::Complete);

    store.dispatch(StoreStep::Undo, -1);
    EXPECT_EQ(titlesAndDepths(),
              (Rows{{"a", 0}, {"b", 1}, {"x #tag", 1}, {"y", 2}, {"z", 1}, {"", 0}, {"c", 0}}));
    store.dispatch(StoreStep::Undo, -1);
    EXPECT_EQ(titlesAndDepths(), (Rows{{"a", 0}, {"b", 1}, {"", 0}, {"c", 0}}));
    // Two pastes and two undos, each sent once.
    EXPECT_EQ(calls.size(), 4u) << "each paste and each undo is sent";
}

TEST_F(TaskStoreTest, ImportingAFileAppendsItAtTheTopLevelAsOneUndoStep) {
    open("b1", rows({{"a", 0}, {"b", 1}}));
    // A file that cannot be read returns 0 and leaves the list untouched.
    EXPECT_EQ(store.importOutline("<opml><body><outline text=\"x\"></body></opml>", OutlineFormat::Opml), 0);
    EXPECT_TRUE(calls.empty()) << "an unreadable file changes and sends nothing";

    // One line is a whole file here, and the chosen format is the one read, not a guessed one.
    EXPECT_EQ(store.importOutline(R"(<opml version="2.0"><body><outline text="x" status="in_progress">)"
                                  R"(<outline text="y"/></outline><outline text="z"/></body></opml>)",
                                  OutlineFormat::Opml),
              3);
    EXPECT_EQ(titlesAndDepths(), (Rows{{"a", 0}, {"b", 1}, {"x", 0}, {"y", 1}, {"z", 0}}));
    EXPECT_EQ((*store.tasks())[2]->status, Status::InProgress);
    EXPECT_EQ((*store.tasks())[2]->parentId, std::nullopt);
    EXPECT_EQ((*store.tasks())[3]->parentId, (*store.tasks())[2]->id);
    EXPECT_EQ(findInvariantViolation(*store.tasks()), std::nullopt);
    EXPECT_EQ(store.pendingFocusIndex(), 4);
    ASSERT_EQ(kinds(), std::vector<std::string>{"b1:syncChanges"}) << "one patch";

    store.dispatch(StoreStep::Undo, -1);
    EXPECT_EQ(titlesAndDepths(), (Rows{{"a", 0}, {"b", 1}})) << "one undo takes the whole file out";
}
} // namespace
} // namespace nubo
