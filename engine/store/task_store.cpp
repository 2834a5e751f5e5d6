/*
 * Implements the page's task store: each change builds a new task list and swaps it in through
 * showList, which keeps the focus on its task, while replaceTasks also records an undo step. User
 * edits follow one order: change the list in memory, hand the difference to the adapter
 * (syncChanges or syncField), schedule a device copy, then call changed(). Typed titles and notes
 * wait in one pending edit per field until their timer fires or flushPendingEdits sends them, and
 * other members' lists keep that unsent text. Opening runs init, then loadCached into onCached,
 * then startListener and loadFresh into onFresh. Each asynchronous answer is wrapped in guarded
 * and dropped when generation_ has moved on since it was asked.
 */
#include "store/task_store.h"

#include "core/tokens.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace nubo {

namespace {

// Indexed by the StoreStep value, so the names must stay in enum order: storeActionName indexes
// this array, and parseStoreAction casts the found index back to StoreStep.
constexpr std::array<std::string_view, STORE_STEP_COUNT> STEP_NAMES = {"undo", "redo", "focusUp",
                                                                       "focusDown"};

// Keeps the tags in their order; no tags give an empty JSON array, not null.
Json tagsJson(const std::vector<std::string>& tags) {
    Json array = Json::array();
    for (const std::string& tag : tags) {
        array.push(tag);
    }
    return array;
}

// An absent priority is written as JSON null rather than left out of the object.
Json priorityJson(const std::optional<Priority>& priority) {
    return priority ? Json(priorityName(*priority)) : Json(nullptr);
}

// One shared empty list, built on first use: the initial tasks_, the list after teardown, and the
// "before" that openFailed hands to syncChanges.
const TaskListPtr& emptyList() {
    static const TaskListPtr EMPTY = makeList({});
    return EMPTY;
}

} // namespace

// A ListOp goes through listOpName; otherwise the step's value picks its name, e.g. FocusUp (2)
// gives "focusUp".
std::string_view storeActionName(StoreAction action) {
    if (const ListOp* op = std::get_if<ListOp>(&action)) {
        return listOpName(*op);
    }
    return STEP_NAMES[static_cast<std::size_t>(std::get<StoreStep>(action))];
}

std::optional<StoreAction> parseStoreAction(std::string_view name) {
    // List-op names are tried first, so they win over a step name; an unknown name gives nothing,
    // which the by-name dispatch turns into no action.
    if (auto op = parseListOp(name)) {
        return *op;
    }
    for (std::size_t i = 0; i < STEP_NAMES.size(); ++i) {
        if (STEP_NAMES[i] == name) {
            return static_cast<StoreStep>(i);
        }
    }
    return std::nullopt;
}

// Only the store holds alive_ strongly, so the weak copy expires when the store is destroyed. The
// lambda is mutable so that f may change its own captured state between calls.
template <typename F> auto TaskStore::guarded(F f) {
    // The adapter and the scheduler may call back after the store is gone; such calls do nothing.
    return [weak = std::weak_ptr<bool>(alive_), f = std::move(f)](auto&&... args) mutable {
        if (weak.lock()) {
            f(std::forward<decltype(args)>(args)...);
        }
    };
}

// host_ keeps the references passed in StoreHost. Without a log sink, messages go to stderr, one
// per line.
TaskStore::TaskStore(AdapterFactory factory, StoreHost host, LogSink log)
    : factory_(std::move(factory)), host_(host), log_(std::move(log)), tasks_(emptyList()) {
    if (!log_) {
        log_ = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
    }
}

// Only cancels: the field timers and snapshot timer are cleared and pending edits are not sent,
// unlike closeAdapter.
TaskStore::~TaskStore() {
    for (Field field : {Field::Title, Field::Notes}) {
        if (pending(field)) {
            host_.scheduler.clearTimer(pending(field)->timer);
        }
    }
    cancelSnapshotTimer();
    if (adapter_) {
        adapter_->teardown();
    }
}

// The single notification point: every change to observable state ends here so the page can draw
// again.
void TaskStore::changed() {
    if (onChange_) {
        onChange_();
    }
}

void TaskStore::showList(TaskListPtr next) {
    // The old list stays alive until followFocus has compared the new list against it.
    TaskListPtr before = std::move(tasks_);
    tasks_ = std::move(next);
    followFocus(*before);
}

void TaskStore::showOthersList(TaskListPtr next) {
    const auto focusedTitleEmpty = [this] {
        return focusedIndex_ >= 0 && static_cast<std::size_t>(focusedIndex_) < tasks_->size() &&
               (*tasks_)[static_cast<std::size_t>(focusedIndex_)]->title.empty();
    };
    const std::optional<std::string> before = focusedId_;
    // Measured before the swap, so a title that was already empty does not count as emptied by
    // their change.
    const bool wasEmpty = focusedTitleEmpty();
    showList(std::move(next));
    // Their change took the focused task away, or emptied its title: a row that would open for typing
    // on its own must wait for the user.
    if ((before && focusedId_ != before) || (focusedId_ == before && !wasEmpty && focusedTitleEmpty())) {
        focusChangedByOthers_ = true;
    }
}

void TaskStore::replaceTasks(TaskListPtr next) {
    // Captured before showList moves tasks_ away, so the history gets both lists.
    TaskListPtr before = tasks_;
    showList(std::move(next));
    history_.record(before, tasks_);
}

// Re-points focusedIndex_ at the focused task in the new list. The id adopts a row, stays put,
// follows a moved task, or hands off to the nearest surviving neighbour.
void TaskStore::followFocus(const TaskList& before) {
    const TaskList& list = *tasks_;
    const auto at = [&list](int index) -> const Task* {
        return index >= 0 && static_cast<std::size_t>(index) < list.size()
                   ? list[static_cast<std::size_t>(index)].get()
                   : nullptr;
    };
    if (!focusedId_) {
        // A focus given before any list was in place (the first row) belongs to the row it lands on.
        if (const Task* task = at(focusedIndex_)) {
            focusedId_ = task->id;
        }
        return;
    }
    if (const Task* task = at(focusedIndex_); task != nullptr && task->id == *focusedId_) {
        return; // nothing moved above it: the usual case, at no cost
    }
    // The task moved, for instance when loadOlder puts 200 rows in front: index 3 becomes 203.
    if (auto index = indexOf(*focusedId_)) {
        focusedIndex_ = static_cast<int>(*index);
        return;
    }
    // The focused task is gone: its nearest neighbour that is still there takes the focus, the one above
    // first, as when the user deletes a row.
    std::optional<std::size_t> was;
    // The focused task's old position; it can be missing when the id was never in the previous
    // list.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i]->id == *focusedId_) {
            was = i;
            break;
        }
    }
    // Cleared first so the search below can stop as soon as it sets an id.
    focusedId_.reset();
    if (was) {
        // Views into ids of tasks_, which stays alive for the rest of this call.
        std::unordered_set<std::string_view> present;
        present.reserve(list.size());
        for (const TaskPtr& task : list) {
            present.insert(task->id);
        }
        // Alternates above and below at growing distance. With was = 2 in five old rows, it checks
        // rows 1, 3, 0, then 4 until one is still present.
        for (std::size_t distance = 1; distance <= before.size() && !focusedId_; ++distance) {
            for (bool above : {true, false}) {
                // Skips positions that would fall off either end of the old list.
                if (above ? distance > *was : *was + distance >= before.size()) {
                    continue;
                }
                const std::string& id = before[above ? *was - distance : *was + distance]->id;
                if (present.count(id) > 0) {
                    focusedId_ = id;
                    break;
                }
            }
        }
    }
    if (focusedId_) {
        // The id came from the present set, so indexOf finds it.
        focusedIndex_ = static_cast<int>(*indexOf(*focusedId_));
    } else {
        // Nothing survived: clamp the index to the last row, e.g. 7 on a three-row list becomes 2.
        // On an empty list it becomes 0 and no id is set.
        focusedIndex_ = list.empty() ? 0 : std::min(focusedIndex_, static_cast<int>(list.size()) - 1);
        if (const Task* task = at(focusedIndex_)) {
            focusedId_ = task->id;
        }
    }
}

// An index outside the list is kept without an id; followFocus later gives the id to whichever row
// lands there.
void TaskStore::focusRow(int index) {
    focusedIndex_ = index;
    if (index >= 0 && static_cast<std::size_t>(index) < tasks_->size()) {
        focusedId_ = (*tasks_)[static_cast<std::size_t>(index)]->id;
    } else {
        focusedId_.reset();
    }
}

bool TaskStore::ownChange() {
    // Returns the old mark and clears it in one step.
    return std::exchange(focusChangedByOthers_, false);
}

// Resolved by id on each call, so it stays right as rows move; a task that has gone gives nothing.
std::optional<int> TaskStore::pendingFocusIndex() const {
    if (!pendingFocusId_) {
        return std::nullopt;
    }
    auto index = indexOf(*pendingFocusId_);
    return index ? std::optional<int>(static_cast<int>(*index)) : std::nullopt;
}

// Kept so that adapters created later by init receive it too.
void TaskStore::setOnRefused(std::function<void(const std::string& reason)> onRefused) {
    onRefused_ = std::move(onRefused);
    if (adapter_) {
        adapter_->setOnRefused(onRefused_);
    }
}

// A linear scan; callers that address by id pay this on each call.
std::optional<std::size_t> TaskStore::indexOf(const std::string& taskId) const {
    for (std::size_t i = 0; i < tasks_->size(); ++i) {
        if ((*tasks_)[i]->id == taskId) {
            return i;
        }
    }
    return std::nullopt;
}

// Copies only the row pointers and replaces one row. It returns the new record as stored, so
// callers read what replaceTasks put in place.
TaskPtr TaskStore::replaceRecord(std::size_t index, Task record) {
    TaskList next = *tasks_;
    next[index] = makeTask(std::move(record));
    TaskPtr result = next[index];
    replaceTasks(makeList(std::move(next)));
    return result;
}

// ---- Actions ----

std::optional<Cue> TaskStore::dispatch(std::string_view action, int index) {
    // Unknown names do nothing and give no cue.
    if (auto parsed = parseStoreAction(action)) {
        return dispatch(*parsed, index);
    }
    return std::nullopt;
}

std::optional<Cue> TaskStore::dispatch(StoreAction action, int index) {
    if (const ListOp* op = std::get_if<ListOp>(&action)) {
        return runListAction(*op, index);
    }
    // On an empty list last is −1, so neither focus step fires. For three rows, FocusUp needs
    // index 1 or 2 and FocusDown needs 0 or 1.
    const int last = static_cast<int>(tasks_->size()) - 1;
    const StoreStep step = std::get<StoreStep>(action);
    switch (step) {
    case StoreStep::Undo:
    case StoreStep::Redo:
        stepHistory(step);
        break;
    case StoreStep::FocusUp:
        if (index > 0 && index <= last) {
            // Clears the others-mark, since moving the focus is the user's own act;
            // pendingFocusId_ then asks the interface to focus the new row.
            ownChange();
            focusRow(index - 1);
            pendingFocusId_ = focusedId_;
            changed();
        }
        break;
    case StoreStep::FocusDown:
        if (index >= 0 && index < last) {
            ownChange();
            focusRow(index + 1);
            pendingFocusId_ = focusedId_;
            changed();
        }
        break;
    }
    return std::nullopt;
}

std::optional<Cue> TaskStore::runListAction(ListOp op, int index) {
    const TaskList& list = *tasks_;
    const bool inRange = index >= 0 && static_cast<std::size_t>(index) < list.size();
    // Only insertion has a meaning outside the rows: appending to an empty list or at the top level.
    if (!inRange && !(op == ListOp::InsertAfter && (index < 0 || list.empty()))) {
        return std::nullopt;
    }
    // Read from the old list before the operation, for the cue.
    const bool wasDone = inRange && isDone(list[static_cast<std::size_t>(index)]->status);
    // The clock and id source are given so the operation can stamp times and create ids for new
    // tasks.
    OpOutcome outcome = runListOp(op, list, index, OpContext{host_.clock.now(), &host_.ids});
    if (!outcome) {
        return std::nullopt;
    }
    // Sends any pending typing and resumes the history before replaceTasks records this action as
    // its own step.
    flushPendingEdits();
    ownChange();
    // The adapter gets both lists so it can send only what differs.
    TaskListPtr before = tasks_;
    replaceTasks(outcome->list);
    pendingFocusId_.reset();
    // Draft stands in when the outcome's focus is outside the new list; then no pending focus is
    // set either.
    Status focusedStatus = Status::Draft;
    if (outcome->focus >= 0 && static_cast<std::size_t>(outcome->focus) < tasks_->size()) {
        const Task& focused = *(*tasks_)[static_cast<std::size_t>(outcome->focus)];
        focusedStatus = focused.status;
        pendingFocusId_ = focused.id;
    }
    std::optional<Cue> cue = cueForAction(op, wasDone, focusedStatus);
    if (adapter_) {
        adapter_->syncChanges(before, tasks_);
    }
    scheduleCopy();
    changed();
    return cue;
}

void TaskStore::stepHistory(StoreStep step) {
    // Restored lists go through showList, not replaceTasks, so undo and redo record no step of
    // their own.
    TaskListPtr before = tasks_;
    const TimeMs now = host_.clock.now();
    auto restored = step == StoreStep::Undo ? history_.undo(tasks_, now) : history_.redo(tasks_, now);
    // The same list pointer back means there was nothing to step to.
    if (!restored || *restored == before) {
        return;
    }
    // The restored list is the history's own doing, not a new step.
    ownChange();
    showList(*restored);
    if (adapter_) {
        adapter_->syncChanges(before, tasks_);
    }
    scheduleCopy();
    changed();
}

void TaskStore::commitParsedTitle(int index, std::string_view text) {
    // Out-of-range rows do nothing; the by-id overloads below do the same for unknown ids.
    if (index >= 0 && static_cast<std::size_t>(index) < tasks_->size()) {
        commitAt(static_cast<std::size_t>(index), text);
    }
}

void TaskStore::commitParsedTitle(const std::string& taskId, std::string_view text) {
    if (auto index = indexOf(taskId)) {
        commitAt(*index, text);
    }
}

void TaskStore::updateTitle(int index, std::string_view text) {
    if (index >= 0 && static_cast<std::size_t>(index) < tasks_->size()) {
        updateTitleAt(static_cast<std::size_t>(index), text);
    }
}

void TaskStore::updateTitle(const std::string& taskId, std::string_view text) {
    if (auto index = indexOf(taskId)) {
        updateTitleAt(*index, text);
    }
}

void TaskStore::updateNotes(int index, std::string_view html) {
    if (index >= 0 && static_cast<std::size_t>(index) < tasks_->size()) {
        updateNotesAt(static_cast<std::size_t>(index), html);
    }
}

void TaskStore::updateNotes(const std::string& taskId, std::string_view html) {
    if (auto index = indexOf(taskId)) {
        updateNotesAt(*index, html);
    }
}

void TaskStore::commitAt(std::size_t index, std::string_view text) {
    // One clock reading serves the whole commit, so relative dates are rewritten against it.
    const DateContext today{host_.clock.now(), &host_.calendar};
    // Pending typing is sent first; the full set of parsed fields then follows it in a single
    // syncField.
    flushPendingEdits();
    ownChange();
    TaskPtr committed = replaceRecord(index, commitLine(*(*tasks_)[index], text, today));
    if (adapter_) {
        Json fields = Json::object();
        fields.set("title", committed->title);
        fields.set("tags", tagsJson(committed->tags));
        fields.set("priority", priorityJson(committed->priority));
        fields.set("dueDate", Json(committed->dueDate));
        fields.set("assignee", Json(committed->assignee));
        fields.set("updatedAt", committed->updatedAt);
        adapter_->syncField(committed->id, fields);
    }
    scheduleCopy();
    changed();
}

void TaskStore::updateTitleAt(std::size_t index, std::string_view text) {
    const Task& current = *(*tasks_)[index];
    // Unchanged text returns early: no mark, no timer, no redraw.
    if (current.title == text) {
        return;
    }
    ownChange();
    // The history stays paused through a burst of typing; the field timer or flushPendingEdits
    // resumes it. continueStep gets the row's record before and after this keystroke.
    history_.pause();
    TaskPtr previous = (*tasks_)[index];
    Task record = current;
    record.title = std::string(text);
    record.updatedAt = host_.clock.now();
    TaskPtr typed = replaceRecord(index, std::move(record));
    history_.continueStep(previous, typed);
    startFieldEdit(Field::Title, typed->id);
    scheduleCopy();
    changed();
}

void TaskStore::updateNotesAt(std::size_t index, std::string_view html) {
    ownChange();
    history_.pause();
    TaskPtr previous = (*tasks_)[index];
    Task record = *previous;
    // Unlike the title, notes are not compared first. An empty html clears the notes to nothing.
    record.notes = html.empty() ? std::nullopt : std::optional<std::string>(html);
    record.updatedAt = host_.clock.now();
    TaskPtr edited = replaceRecord(index, std::move(record));
    history_.continueStep(previous, edited);
    startFieldEdit(Field::Notes, edited->id);
    scheduleCopy();
    changed();
}

void TaskStore::setFocusedIndex(int index) {
    // Redraws when the row changed or when clearing the others-mark changed observable state, e.g.
    // the same index while the mark was set.
    const bool flipped = ownChange();
    const bool moved = focusedIndex_ != index;
    focusRow(index);
    if (moved || flipped) {
        changed();
    }
}

std::optional<int> TaskStore::consumePendingFocus() {
    // Resolved before the reset; a later call gives nothing until another action sets it again.
    std::optional<int> index = pendingFocusIndex();
    pendingFocusId_.reset();
    return index;
}

// ---- Pending field edits ----

std::optional<TaskStore::PendingEdit>& TaskStore::pending(Field field) {
    return field == Field::Title ? pendingTitle_ : pendingNotes_;
}

// One entry per field, so title and notes wait apart. Typing again on the same row restarts the
// 500 ms wait from the last key press.
void TaskStore::startFieldEdit(Field field, const std::string& taskId) {
    std::optional<PendingEdit>& entry = pending(field);
    if (entry) {
        host_.scheduler.clearTimer(entry->timer);
        // Moving on to another row sends the previous row's edit now rather than losing its timer.
        if (entry->taskId != taskId) {
            sendField(field, entry->taskId);
        }
    }
    Scheduler::TimerId timer = host_.scheduler.setTimer(FIELD_DELAY_MS, guarded([this, field] {
                                                            // Cleared when flushPendingEdits already sent it;
                                                            // the id is moved out because reset destroys the
                                                            // entry.
                                                            std::optional<PendingEdit>& fired =
                                                                pending(field);
                                                            if (!fired) {
                                                                return;
                                                            }
                                                            std::string id = std::move(fired->taskId);
                                                            fired.reset();
                                                            history_.resume();
                                                            sendField(field, id);
                                                        }));
    entry = PendingEdit{taskId, timer};
}

void TaskStore::sendField(Field field, const std::string& taskId) {
    // Reads the record as it is now, so it sends the latest text rather than the text at the key
    // press.
    auto index = indexOf(taskId);
    if (!index || !adapter_) {
        return; // the task has gone meanwhile: nothing to send
    }
    const Task& task = *(*tasks_)[*index];
    Json fields = Json::object();
    if (field == Field::Title) {
        fields.set("title", task.title);
    } else {
        fields.set("notes", Json(task.notes));
    }
    fields.set("updatedAt", task.updatedAt);
    adapter_->syncField(taskId, fields);
}

// Each field's timer is cancelled before sending, so the same edit is not sent again when the
// timer would have fired.
void TaskStore::flushPendingEdits() {
    for (Field field : {Field::Title, Field::Notes}) {
        std::optional<PendingEdit>& entry = pending(field);
        if (entry) {
            host_.scheduler.clearTimer(entry->timer);
            std::string id = std::move(entry->taskId);
            entry.reset();
            sendField(field, id);
        }
    }
    history_.resume();
}

// ---- Opening and closing ----

void TaskStore::closeAdapter() {
    // Whatever is being typed belongs to the bucket being closed; send it before the adapter goes.
    flushPendingEdits();
    // A non-empty list is saved as the device copy before the adapter goes.
    if (adapter_) {
        if (!tasks_->empty()) {
            saveCopy(tasks_);
        }
        adapter_->teardown();
        // This assignment destroys the adapter retired by the previous close.
        retired_ = std::move(adapter_);
    }
    // Snapshot state, undo history and the last-saved copy all belong to the closed bucket.
    cancelSnapshotTimer();
    unsavedSince_.reset();
    history_.clear();
    savedCopy_.reset();
}

void TaskStore::init(const std::string& userId, const std::string& bucketId) {
    if (bucketId.empty()) {
        return;
    }
    std::pair<std::string, std::string> key{userId, bucketId};
    // Same user and bucket with an adapter in place: nothing is reopened.
    if (loadKey_ == key && adapter_) {
        return; // already open or opening
    }
    // Increased before closing, so every callback still due from the old adapter finds a newer
    // generation and is dropped.
    const std::uint64_t generation = ++generation_;
    closeAdapter();
    loadKey_ = std::move(key);
    // An empty factory, or one that returns nothing, ends in openFailed, which seeds an empty row.
    adapter_ = factory_ ? factory_(userId, bucketId) : nullptr;
    if (!adapter_) {
        openFailed(bucketId, "no storage adapter for bucket " + bucketId, nullptr);
        return;
    }
    if (onRefused_) {
        adapter_->setOnRefused(onRefused_);
    }
    adapter_->loadCached(guarded(
        [this, generation, bucketId](const TaskListPtr& cached) { onCached(generation, bucketId, cached); }));
}

// Drops answers for a bucket the page has since left.
void TaskStore::onCached(std::uint64_t generation, const std::string& bucketId, const TaskListPtr& cached) {
    if (generation != generation_) {
        return;
    }
    const bool cachedEmpty = !cached || cached->empty();
    // The cached list is the user's own state, so it takes plain showList and does not raise the
    // others-mark.
    showList(cachedEmpty ? emptyList() : cached);
    // The copy just read is on the device already (with any unconfirmed changes beside it), so leaving the
    // page before anything changes has nothing to write.
    savedCopy_ = cachedEmpty ? nullptr : tasks_;
    bucketId_ = bucketId;
    // An empty cache keeps the page in loading until the fresh load answers.
    isLoading_ = cachedEmpty;
    changed();
    if (generation != generation_) {
        return; // the page opened or closed another bucket while drawing this one
    }

    // The listener reads the store's current list through this getter whenever it needs it.
    adapter_->startListener([this] { return tasks_; },
                            guarded([this, generation](const TaskListPtr& remote, bool keptOnDevice) {
                                onRemoteTasks(generation, remote, keptOnDevice);
                            }));
    adapter_->loadFresh(FETCH_LIMIT, guarded([this, generation, bucketId, cachedEmpty](LoadResult fresh) {
                            onFresh(generation, bucketId, cachedEmpty, std::move(fresh));
                        }));
}

void TaskStore::onFresh(std::uint64_t generation, const std::string& bucketId, bool cachedEmpty,
                        LoadResult fresh) {
    // Drops answers for a bucket the page has since left.
    if (generation != generation_) {
        return;
    }
    if (fresh.error) {
        openFailed(bucketId, *fresh.error, nullptr);
        return;
    }
    const bool freshEmpty = !fresh.tasks || fresh.tasks->empty();
    if (!freshEmpty) {
        showOthersList(std::move(fresh.tasks));
        bucketId_ = bucketId;
        // A full page hints at older tasks: 200 rows give true, 199 give false.
        hasMore_ = tasks_->size() == static_cast<std::size_t>(FETCH_LIMIT);
        isLoading_ = false;
        // The fresh list is written to the device at once.
        saveCopy(tasks_);
        changed();
        return;
    }
    // Fresh came back empty but the cache had rows; the cached list stays.
    if (!cachedEmpty) {
        isLoading_ = false;
        bucketId_ = bucketId;
        changed();
        return;
    }
    // A new bucket: give it one empty row to type in, stored as its first contents.
    TaskListPtr seed = makeList({makeTask(newTask(OpContext{host_.clock.now(), &host_.ids}))});
    // seed is captured so that on failure openFailed shows the same row that was to be stored.
    adapter_->createBatch(seed, guarded([this, generation, bucketId, seed](std::optional<std::string> error) {
                              if (generation != generation_) {
                                  return;
                              }
                              if (error) {
                                  openFailed(bucketId, *error, seed);
                                  return;
                              }
                              showList(seed);
                              bucketId_ = bucketId;
                              isLoading_ = false;
                              changed();
                          }));
}

// Only an empty list gets a row; a list already shown, such as the cache, stays as it is.
void TaskStore::openFailed(const std::string& bucketId, const std::string& error, TaskListPtr seed) {
    log_("Init failed: " + error);
    if (tasks_->empty()) {
        // A real task that the adapter queues like any other edit, so what is typed into it reaches the
        // bucket once the room answers.
        if (!seed) {
            seed = makeList({makeTask(newTask(OpContext{host_.clock.now(), &host_.ids}))});
        }
        showList(seed);
        if (adapter_) {
            // Diffed against the empty list, so the adapter sees the row as an insertion to queue.
            adapter_->syncChanges(emptyList(), tasks_);
        }
    }
    isLoading_ = false;
    bucketId_ = bucketId;
    changed();
}

void TaskStore::onRemoteTasks(std::uint64_t generation, const TaskListPtr& remote, bool keptOnDevice) {
    // A missing list or an answer for an earlier bucket changes nothing.
    if (generation != generation_ || !remote) {
        return;
    }
    showOthersList(keepPendingEdits(remote));
    scheduleCopy(keptOnDevice);
    changed();
}

void TaskStore::scheduleCopy(bool keptElsewhere) {
    // Writing the whole list is the costly step, so a burst of changes is written once, when it has gone
    // quiet: until then the adapter keeps each change on the device beside the copy (the user's own, sent
    // or confirmed, and other members' as they arrive), and a reload lays them over the copy. A list it
    // keeps nowhere (a room's whole list) is written soon, and nothing postpones that.
    if (!adapter_ || (snapshotTimer_ != 0 && snapshotUrgent_)) {
        return;
    }
    // Example: first unsaved change at 0, now 4500, wait 1000. Latest is 5000 and due = min(5500,
    // max(5000, 4500)) = 5000. At now 6000, due becomes 6000 and the timer runs at once.
    const TimeMs now = host_.clock.now();
    if (!unsavedSince_) {
        unsavedSince_ = now;
    }
    const double wait = keptElsewhere ? SNAPSHOT_DELAY_MS : UNKEPT_SNAPSHOT_DELAY_MS;
    const TimeMs latest = *unsavedSince_ + static_cast<TimeMs>(SNAPSHOT_LONGEST_DELAY_MS);
    const TimeMs due = std::min(now + static_cast<TimeMs>(wait), std::max(latest, now));
    // A timer already set for the same moment is kept.
    if (snapshotTimer_ != 0 && snapshotDue_ == due) {
        return;
    }
    cancelSnapshotTimer();
    snapshotDue_ = due;
    snapshotUrgent_ = !keptElsewhere;
    const std::uint64_t generation = generation_;
    snapshotTimer_ = host_.scheduler.setTimer(static_cast<double>(due - now), guarded([this, generation] {
                                                  // Resets first, so a change made after it fires
                                                  // starts a new quiet period.
                                                  snapshotTimer_ = 0;
                                                  snapshotUrgent_ = false;
                                                  unsavedSince_.reset();
                                                  // Skipped for a bucket left since, an empty list, or
                                                  // the list written last.
                                                  if (generation == generation_ && adapter_ &&
                                                      !tasks_->empty() && tasks_ != savedCopy_) {
                                                      saveCopy(tasks_);
                                                  }
                                              }));
}

TaskListPtr TaskStore::keepPendingEdits(const TaskListPtr& remote) const {
    // Text still inside its quiet period has not been sent, so the room has not seen it: whatever the new
    // list holds for that field is older. It stays on screen, and it is what the timer will send.
    TaskList next;
    for (Field field : {Field::Title, Field::Notes}) {
        const std::optional<PendingEdit>& entry = field == Field::Title ? pendingTitle_ : pendingNotes_;
        auto local = entry ? indexOf(entry->taskId) : std::nullopt;
        if (!local) {
            continue;
        }
        const Task& typed = *(*tasks_)[*local];
        // The notes pass searches the list the title pass already built, so both kept fields land
        // in one new list.
        const TaskList& source = next.empty() ? *remote : next;
        for (std::size_t i = 0; i < source.size(); ++i) {
            const Task& theirs = *source[i];
            if (theirs.id != typed.id) {
                continue;
            }
            bool same = field == Field::Title ? theirs.title == typed.title : theirs.notes == typed.notes;
            if (!same) {
                Task kept = theirs;
                if (field == Field::Title) {
                    kept.title = typed.title;
                } else {
                    kept.notes = typed.notes;
                }
                // The later of the two times, so the kept record never looks older than the
                // incoming one.
                kept.updatedAt = std::max(theirs.updatedAt, typed.updatedAt);
                if (next.empty()) {
                    next = *remote;
                }
                next[i] = makeTask(std::move(kept));
            }
            break;
        }
    }
    // Returns remote itself when nothing had to be kept.
    return next.empty() ? remote : makeList(std::move(next));
}

void TaskStore::cancelSnapshotTimer() {
    if (snapshotTimer_ != 0) {
        host_.scheduler.clearTimer(snapshotTimer_);
        snapshotTimer_ = 0;
    }
    // Cleared even without a timer, so a later scheduleCopy is not blocked by a stale urgent mark.
    snapshotUrgent_ = false;
}

void TaskStore::teardown() {
    // loadKey_ is reset, so init with the same bucket opens it again. The extra generation step
    // also drops answers from an adapter that never opened.
    closeAdapter();
    loadKey_.reset();
    ++generation_;
    tasks_ = emptyList();
    bucketId_.reset();
    focusedIndex_ = 0;
    focusedId_.reset();
    pendingFocusId_.reset();
    focusChangedByOthers_ = false;
    isLoading_ = true;
    hasMore_ = false;
    changed();
}

// adapter_ must be set. Recording savedCopy_ lets the timer and leavePage skip writing the same
// list twice.
void TaskStore::saveCopy(const TaskListPtr& tasks) {
    unsavedSince_.reset();
    adapter_->saveSnapshot(tasks);
    savedCopy_ = tasks;
}

void TaskStore::leavePage() {
    // Typing is sent before deciding on the copy, so the copy holds the latest text.
    flushPendingEdits();
    // Writing a long list costs the page a noticeable pause while it unloads; the same list again adds
    // nothing.
    if (adapter_ && !tasks_->empty() && tasks_ != savedCopy_) {
        saveCopy(tasks_);
    }
}

// ---- Older tasks and suggestions ----

void TaskStore::loadOlder(std::function<void()> done) {
    // A second request while one is out would ask for the same page and put its tasks in front twice.
    const bool alreadyLoading = olderGeneration_ == generation_;
    if (!hasMore_ || tasks_->empty() || !adapter_ || alreadyLoading) {
        if (done) {
            done();
        }
        return;
    }
    const std::uint64_t generation = generation_;
    olderGeneration_ = generation;
    // Tasks are asked for before the first task's creation time.
    const TimeMs cursor = tasks_->front()->createdAt;
    adapter_->loadOlder(cursor, FETCH_LIMIT,
                        guarded([this, generation, done = std::move(done)](const TaskListPtr& older) {
                            // An answer for a bucket left since is dropped, but done still runs.
                            if (generation == generation_) {
                                olderGeneration_.reset();
                                if (!older || older->empty()) {
                                    hasMore_ = false;
                                } else {
                                    TaskList joined;
                                    joined.reserve(older->size() + tasks_->size());
                                    joined.insert(joined.end(), older->begin(), older->end());
                                    joined.insert(joined.end(), tasks_->begin(), tasks_->end());
                                    // The same row stays focused although rows were added above it.
                                    showList(makeList(std::move(joined)));
                                    // A full page means more may exist; a shorter one ends the
                                    // paging.
                                    hasMore_ = older->size() >= static_cast<std::size_t>(FETCH_LIMIT);
                                }
                                changed();
                            }
                            if (done) {
                                done();
                            }
                        }));
}

void TaskStore::requestNext() {
    // With no bucket open this does nothing.
    if (adapter_) {
        adapter_->sendNext();
    }
}

std::optional<StorageAdapter::Unsubscribe> TaskStore::onNextResponse(StorageAdapter::NextCallback callback) {
    if (!adapter_) {
        return std::nullopt;
    }
    return adapter_->onNextResponse(std::move(callback));
}

} // namespace nubo
