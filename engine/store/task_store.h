#pragma once

// The one task store of the page: the open bucket's list, the outliner's focus, and the adapter that
// loads and keeps the bucket. Every edit changes the list in memory first; sending follows, so the user
// never waits for storage or the network. Single-threaded; asynchronous steps are guarded by a load
// generation that every open and close increases.

#include "core/host.h"
#include "core/task.h"
#include "core/tree.h"
#include "outline/outline.h"
#include "store/cue.h"
#include "store/storage_adapter.h"
#include "store/undo_history.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nubo {

/// What `TaskStore::dispatch` does besides the ten list operations: undo and redo, and moving the focus.
enum class StoreStep { Undo, Redo, FocusUp, FocusDown };

inline constexpr int STORE_STEP_COUNT = 4;

/// The actions of `TaskStore::dispatch`: a list operation or a store step.
using StoreAction = std::variant<ListOp, StoreStep>;

/// The list operation's name ("insertAfter", …), or "undo", "redo", "focusUp", "focusDown".
std::string_view storeActionName(StoreAction action);
std::optional<StoreAction> parseStoreAction(std::string_view name);

/// Where the store's failures are written (the page's console).
using LogSink = std::function<void(const std::string& message)>;

/// The host facilities the store uses; all must outlive it.
struct StoreHost {
    Clock& clock;
    const Calendar& calendar;
    IdSource& ids;
    Scheduler& scheduler;
};

class TaskStore {
public:
    /// Delay after the last key press before a typed title or notes change is sent.
    static constexpr double FIELD_DELAY_MS = 500;
    /// Quiet time after the last change before the list is written to the device.
    static constexpr double SNAPSHOT_DELAY_MS = 1000;
    /// A list that never goes quiet is still written this long after its first unwritten change, so what
    /// the adapter keeps beside the copy stays short.
    static constexpr double SNAPSHOT_LONGEST_DELAY_MS = 5000;
    /// A list kept nowhere else on the device (a room's whole list) is written this soon.
    static constexpr double UNKEPT_SNAPSHOT_DELAY_MS = 100;
    /// Tasks asked for per page; a full page means older ones may exist.
    static constexpr int FETCH_LIMIT = 200;

    TaskStore(AdapterFactory factory, StoreHost host, LogSink log = {});
    ~TaskStore();
    TaskStore(const TaskStore&) = delete;
    TaskStore& operator=(const TaskStore&) = delete;

    // Observable state.
    const TaskListPtr& tasks() const { return tasks_; }
    const std::optional<std::string>& bucketId() const { return bucketId_; }
    /// The focused row. It follows its task when the list changes under it (another member's change, a
    /// snapshot, undo, older tasks in front); a focused task that goes away hands the focus to its nearest
    /// surviving neighbour.
    int focusedIndex() const { return focusedIndex_; }
    /// The id of the focused task; nothing while no row is focused.
    const std::optional<std::string>& focusedTaskId() const { return focusedId_; }
    /// The row the store asked the interface to focus, where that task stands now.
    std::optional<int> pendingFocusIndex() const;
    /// Whether other members' changes (a list from the room, the fresh load) moved the focus to another
    /// task or emptied the focused task's title since the user's last own action. Only the user's own
    /// actions open a row for editing.
    bool focusChangedByOthers() const { return focusChangedByOthers_; }
    bool isLoading() const { return isLoading_; }
    bool hasMore() const { return hasMore_; }

    /// Called after any observable field changed, so the page can draw again.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    /// Called with the room's reason whenever it refuses one of the user's changes, so the interface can
    /// show it.
    void setOnRefused(std::function<void(const std::string& reason)> onRefused);

    /// Opens a bucket of the signed-in user; an empty bucket id does nothing. Asynchronous: the list
    /// appears as the adapter answers.
    void init(const std::string& userId, const std::string& bucketId);
    /// Closes the open bucket and returns to the initial state.
    void teardown();

    /// Runs one action on the row at `index` (−1 for insertAfter on an empty list and for undo and redo).
    /// Returns the cue the action calls for; nothing when it changed nothing or has no cue.
    std::optional<Cue> dispatch(StoreAction action, int index);
    /// The same by action name; an unknown name does nothing.
    std::optional<Cue> dispatch(std::string_view action, int index);

    /// Commits a row's line: parses its tokens, rewrites relative dates, and sends the fields. One undo
    /// step, also when nothing visible changed.
    void commitParsedTitle(int index, std::string_view text);
    /// Pastes a text of several lines into row `index` as an outline (indented text, a Markdown list or
    /// OPML): its items go below the row's subtree at the row's depth, as one undo step, and an empty row
    /// without children gives way to them. Answers how many tasks it inserted: 0 for a single line or an
    /// unreadable text, which the caller pastes into the title as usual.
    int pasteOutline(int index, std::string_view text);
    /// Imports a file's outline, read as `format`, into the open bucket: its items go after every task, at
    /// the top level, as one undo step and one patch. Answers how many tasks it inserted: 0 when no bucket
    /// is open or the file is unreadable or empty.
    int importOutline(std::string_view text, OutlineFormat format);
    /// The row's text changed while it is being typed; sent 500 ms after the last change.
    void updateTitle(int index, std::string_view text);
    /// The row's notes changed; an empty text clears them. Sent 500 ms after the last change.
    void updateNotes(int index, std::string_view html);

    // The same edits addressed by task id: what the interface uses, since a row's index can change between
    // a key press and its handling when other members' changes arrive. An unknown id does nothing.
    void commitParsedTitle(const std::string& taskId, std::string_view text);
    void updateTitle(const std::string& taskId, std::string_view text);
    void updateNotes(const std::string& taskId, std::string_view html);

    void setFocusedIndex(int index);
    /// The focus the store asked for, once.
    std::optional<int> consumePendingFocus();

    /// Fetches the page of tasks created before the first one. `done` runs when the page is in place or
    /// dropped (also at once when there is nothing to fetch).
    void loadOlder(std::function<void()> done = {});

    /// Asks for suggested next tasks; nothing when no bucket is open.
    void requestNext();
    /// Subscribes to the suggestions; nothing when no bucket is open.
    std::optional<StorageAdapter::Unsubscribe> onNextResponse(StorageAdapter::NextCallback callback);

    /// The page is about to go away: send what is being typed and keep the device copy current. The copy is
    /// not written again while the list is the one written last (the page reports hiding, then leaving).
    void leavePage();

    const UndoHistory& history() const { return history_; }

private:
    enum class Field { Title, Notes };
    struct PendingEdit {
        std::string taskId;
        Scheduler::TimerId timer = 0;
    };

    void changed();
    /// Puts `next` in place of the list and keeps the focus on its task.
    void showList(TaskListPtr next);
    /// `showList` for a list that other members' changes made.
    void showOthersList(TaskListPtr next);
    /// `showList` as one undo step.
    void replaceTasks(TaskListPtr next);
    void followFocus(const TaskList& before);
    void focusRow(int index);
    /// Marks the change about to be reported as the user's own; true when that flipped the mark.
    bool ownChange();
    void commitAt(std::size_t index, std::string_view text);
    void updateTitleAt(std::size_t index, std::string_view text);
    void updateNotesAt(std::size_t index, std::string_view html);
    std::optional<std::size_t> indexOf(const std::string& taskId) const;
    TaskPtr replaceRecord(std::size_t index, Task record);

    /// The outline in `text`, after the pending typing is sent; nothing when it holds no item.
    std::optional<std::vector<OutlineItem>> readForInsert(std::string_view text, OutlineFormat format);
    /// Puts `items` in place of rows [start, end) as one undo step, sends them and focuses the last one.
    int insertOutline(const std::vector<OutlineItem>& items, const OutlinePlacement& placement,
                      std::size_t start, std::size_t end);
    std::optional<Cue> runListAction(ListOp op, int index);
    void stepHistory(StoreStep step);

    void startFieldEdit(Field field, const std::string& taskId);
    void sendField(Field field, const std::string& taskId);
    void flushPendingEdits();
    std::optional<PendingEdit>& pending(Field field);

    void closeAdapter();
    void onCached(std::uint64_t generation, const std::string& bucketId, const TaskListPtr& cached);
    void onFresh(std::uint64_t generation, const std::string& bucketId, bool cachedEmpty, LoadResult fresh);
    void openFailed(const std::string& bucketId, const std::string& error, TaskListPtr seed);
    void onRemoteTasks(std::uint64_t generation, const TaskListPtr& tasks, bool keptOnDevice);
    /// `remote` with the fields still being typed (not yet sent) as they are on screen.
    TaskListPtr keepPendingEdits(const TaskListPtr& remote) const;
    void cancelSnapshotTimer();
    /// Writes the device copy once the list has been quiet for a moment, or, when `byOthers`, within that
    /// moment however busy the list stays.
    /// Writes the device copy when the list goes quiet; `keptElsewhere` false when the adapter keeps the
    /// changes behind this list nowhere on the device, so the copy is written soon whatever follows.
    void scheduleCopy(bool keptElsewhere = true);
    void saveCopy(const TaskListPtr& tasks);

    /// A guard for callbacks that may outlive the store.
    template <typename F> auto guarded(F f);

    AdapterFactory factory_;
    StoreHost host_;
    LogSink log_;
    std::function<void()> onChange_;

    TaskListPtr tasks_;
    std::optional<std::string> bucketId_;
    int focusedIndex_ = 0;
    std::optional<std::string> focusedId_;
    std::optional<std::string> pendingFocusId_;
    bool focusChangedByOthers_ = false;
    std::function<void(const std::string&)> onRefused_;
    bool isLoading_ = true;
    bool hasMore_ = false;

    std::unique_ptr<StorageAdapter> adapter_;
    // A closed adapter is kept until the next one closes: it may be closed from inside its own callback.
    std::unique_ptr<StorageAdapter> retired_;
    std::optional<std::pair<std::string, std::string>> loadKey_;
    std::uint64_t generation_ = 0;
    std::optional<PendingEdit> pendingTitle_;
    std::optional<PendingEdit> pendingNotes_;
    Scheduler::TimerId snapshotTimer_ = 0;
    /// When the timer fires; the first change not yet in a written copy; whether nothing may postpone it.
    TimeMs snapshotDue_ = 0;
    std::optional<TimeMs> unsavedSince_;
    bool snapshotUrgent_ = false;
    /// The list last handed to the adapter's saveSnapshot.
    TaskListPtr savedCopy_;
    /// The load generation of the older page being fetched, if any.
    std::optional<std::uint64_t> olderGeneration_;
    UndoHistory history_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nubo
