#include "rooms/room.h"

#include "core/task_json.h"
#include "rooms/stored_tasks.h"
#include "rooms/validation.h"
#include "search/next_ranking.h"
#include "sync/room_messages.h"
#include "sync/tree_repair.h"

#include <iterator>
#include <optional>
#include <unordered_set>

namespace nubo::server {

namespace {

/// What a request that made a change is told of it: nothing once it is stored.
std::string notStoredReason(CommitOutcome outcome) {
    switch (outcome) {
    case CommitOutcome::Stored:
        return {};
    case CommitOutcome::Unavailable:
        return std::string(DATABASE_UNAVAILABLE);
    case CommitOutcome::Stale:
    case CommitOutcome::Failed:
        break;
    }
    return "the change could not be stored";
}

/// A message to send, as the one immutable text all its recipients share.
std::shared_ptr<const std::string> sharedText(const RoomMessage& message) {
    return std::make_shared<const std::string>(roomMessageText(message));
}

/// A "patch" around a change set's JSON text, so the text the log keeps is written once and a change read
/// back from the log is sent without reading and writing it again.
std::shared_ptr<const std::string> patchText(std::string_view changesJson, std::int64_t seq,
                                             std::string_view origin) {
    std::string text = R"({"type":"patch","changes":)";
    text.reserve(text.size() + changesJson.size() + origin.size() + 48);
    text += changesJson;
    text += R"(,"seq":)";
    text += std::to_string(seq);
    text += R"(,"origin":)";
    appendJsonString(text, origin);
    text += '}';
    return std::make_shared<const std::string>(std::move(text));
}

std::shared_ptr<const std::string> errorText(std::string_view problem) {
    RoomMessage message;
    message.type = RoomMessageType::Error;
    message.errorText = std::string(problem);
    return sharedText(message);
}

} // namespace

Room::Room(std::string bucketId, TaskList tasks, std::int64_t seq, Storage& storage, Committer& committer,
           const Clock& clock, const Calendar& calendar, std::function<void()> onIdle, HistoryKeeping history)
    : bucketId_(std::move(bucketId)), storage_(storage), committer_(committer), clock_(clock),
      calendar_(calendar), onIdle_(std::move(onIdle)), history_(history), tasks_(makeList(std::move(tasks))),
      seq_(seq), stored_(tasks_), storedSeq_(seq) {}

bool Room::idle() {
    std::lock_guard lock(mutex_);
    std::lock_guard listenersLock(listenersMutex_);
    std::erase_if(listeners_, [](const Listener& listener) { return listener.peer.expired(); });
    return inflight_ == 0 && listeners_.empty();
}

void Room::join(const std::shared_ptr<RoomPeer>& peer, std::string uid, const std::string& /*connectionId*/) {
    std::lock_guard lock(mutex_);
    if (forgotten_) {
        peer->close(CLOSE_NOT_MEMBER, "bucket deleted");
        return;
    }
    ++inflight_;
    {
        // Listed at once, so that a removal before the snapshot goes out closes this connection too.
        std::lock_guard listenersLock(listenersMutex_);
        listeners_.push_back({peer, std::move(uid), false});
    }
    // Through the committer, on the lane that broadcasts: the snapshot shows the list as stored when it
    // leaves, and the peer hears every change stored after it.
    committer_.enqueue({std::nullopt, [self = shared_from_this(), peer](CommitOutcome) {
                            {
                                std::lock_guard roomLock(self->mutex_);
                                std::lock_guard listenersLock(self->listenersMutex_);
                                for (auto& listener : self->listeners_) {
                                    if (listener.peer.lock() == peer && peer->isOpen()) {
                                        peer->send(self->snapshotLocked(SnapshotPart::WholeList));
                                        listener.ready = true;
                                    }
                                }
                            }
                            self->finishEntry();
                        }});
}

void Room::leave(const RoomPeer* peer) {
    {
        std::lock_guard listenersLock(listenersMutex_);
        std::erase_if(listeners_, [peer](const Listener& listener) {
            auto held = listener.peer.lock();
            return !held || held.get() == peer;
        });
    }
    onIdle_();
}

void Room::closePeers(const std::string& uid, std::uint16_t code, std::string_view reason, bool forget) {
    std::vector<std::shared_ptr<RoomPeer>> closing;
    {
        std::lock_guard lock(mutex_);
        forgotten_ = forgotten_ || forget;
        std::lock_guard listenersLock(listenersMutex_);
        std::erase_if(listeners_, [&](const Listener& listener) {
            if (!uid.empty() && listener.uid != uid) {
                return false;
            }
            if (auto peer = listener.peer.lock()) {
                closing.push_back(std::move(peer));
            }
            return true;
        });
    }
    for (auto& peer : closing) {
        peer->close(code, reason);
    }
    onIdle_();
}

void Room::finishEntry() {
    {
        std::lock_guard lock(mutex_);
        --inflight_;
    }
    onIdle_();
}

void Room::broadcast(const std::shared_ptr<const std::string>& text) {
    std::lock_guard listenersLock(listenersMutex_);
    for (auto& listener : listeners_) {
        if (!listener.ready) {
            continue;
        }
        if (auto peer = listener.peer.lock()) {
            peer->send(text);
        }
    }
}

std::shared_ptr<const std::string> Room::snapshotLocked(SnapshotPart part) const {
    RoomMessage message;
    message.type = RoomMessageType::Snapshot;
    message.seq = storedSeq_.load();
    switch (part) {
    case SnapshotPart::WholeList:
        message.tasks = stored_;
        break;
    case SnapshotPart::OlderPage:
        // Pages of older tasks are always empty: the first snapshot of a connection holds the whole bucket.
        message.older = true;
        break;
    }
    return sharedText(message);
}

void Room::replyLocked(const std::shared_ptr<RoomPeer>& peer, std::shared_ptr<const std::string> text) {
    ++inflight_;
    committer_.enqueue(
        {std::nullopt, [self = shared_from_this(), peer, text = std::move(text)](CommitOutcome) {
             peer->send(text);
             self->finishEntry();
         }});
}

void Room::receive(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                   std::string_view text) {
    if (!peer->isOpen()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (forgotten_) {
        return;
    }
    std::string problem;
    if (auto read = parseRoomMessage(text, UnknownOps::Reject, ROOM_LIMITS); !read) {
        problem = std::move(read.error);
    } else {
        problem = handle(peer, connectionId, *read.value);
    }
    if (problem.empty()) {
        return;
    }
    // Problems may quote the message; a refusal must cost far less than what was refused.
    if (problem.size() > MAX_PROBLEM_TEXT) {
        // Cut before a whole character, never inside one.
        std::size_t cut = MAX_PROBLEM_TEXT;
        while (cut > 0 && (static_cast<unsigned char>(problem[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        problem.resize(cut);
        problem += "…";
    }
    replyLocked(peer, errorText(problem));
    // Nothing was applied; a fresh snapshot lets the sender drop whatever it assumed. One is enough for a
    // burst of refusals: each further one would only repeat it, at the size of the whole bucket.
    if (!claimResyncLocked(peer)) {
        return;
    }
    ++inflight_;
    committer_.enqueue({std::nullopt, [self = shared_from_this(), peer](CommitOutcome) {
                            std::shared_ptr<const std::string> snapshot;
                            {
                                std::lock_guard roomLock(self->mutex_);
                                snapshot = self->snapshotLocked(SnapshotPart::WholeList);
                                std::lock_guard listenersLock(self->listenersMutex_);
                                for (auto& listener : self->listeners_) {
                                    if (listener.peer.lock() == peer) {
                                        listener.resyncPending = false;
                                    }
                                }
                            }
                            peer->send(snapshot);
                            self->finishEntry();
                        }});
}

bool Room::claimResyncLocked(const std::shared_ptr<RoomPeer>& peer) {
    std::lock_guard listenersLock(listenersMutex_);
    for (auto& listener : listeners_) {
        if (listener.peer.lock() == peer) {
            bool claimed = !listener.resyncPending;
            listener.resyncPending = true;
            return claimed;
        }
    }
    return false;
}

std::string Room::handle(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                         const RoomMessage& message) {
    switch (message.type) {
    case RoomMessageType::Patch:
        return handlePatch(peer, connectionId, message.changes);
    case RoomMessageType::UpdateField:
        return handleUpdateField(peer, connectionId, message);
    case RoomMessageType::CreateBatch:
        // The reader gives a batch its list whenever it reads one.
        return message.tasks ? handleCreateBatch(peer, connectionId, *message.tasks)
                             : "createBatch needs tasks";
    case RoomMessageType::LoadOlder:
        replyLocked(peer, snapshotLocked(SnapshotPart::OlderPage));
        return {};
    case RoomMessageType::Next: {
        // Dates count in the server's time zone until clients report their own.
        RoomMessage next;
        next.type = RoomMessageType::Next;
        next.items = rankNextTasks(*tasks_, DateContext{clock_.now(), &calendar_});
        replyLocked(peer, sharedText(next));
        return {};
    }
    case RoomMessageType::Snapshot:
    case RoomMessageType::Ack:
    case RoomMessageType::Error:
    case RoomMessageType::Unknown:
        break;
    }
    // The limits let clients send only the types above.
    return "this message is not one a client sends";
}

std::string Room::handlePatch(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                              const ChangeSet& changes) {
    std::size_t creates = 0;
    for (const auto& change : changes) {
        creates += change.op == ChangeOp::Create ? 1 : 0;
    }
    if (creates > 0 && tasks_->size() + creates > MAX_BUCKET_TASKS) {
        return "the bucket is full (limit 50000 tasks)";
    }
    applyLocked(changes, connectionId, authorOf(peer), {});
    return {};
}

std::string Room::handleUpdateField(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                                    const RoomMessage& message) {
    auto read = readTaskFields(message.fields);
    if (!read) {
        return read.error;
    }
    ChangeSet changes;
    changes.push_back(TaskChange::update(message.taskId, std::move(*read.value)));
    applyLocked(changes, connectionId, authorOf(peer), {});
    return {};
}

std::string Room::handleCreateBatch(const std::shared_ptr<RoomPeer>& peer, const std::string& connectionId,
                                    const TaskList& tasks) {
    std::unordered_set<std::string> present;
    for (const auto& task : *tasks_) {
        present.insert(task->id);
    }
    ChangeSet creates;
    for (const auto& task : tasks) {
        // Only the tasks that do not exist yet; a batch sent twice creates nothing the second time.
        if (present.insert(task->id).second) {
            creates.push_back(TaskChange::create(task));
        }
    }
    if (tasks_->size() + creates.size() > MAX_BUCKET_TASKS) {
        return "the bucket is full (limit 50000 tasks)";
    }
    RoomMessage stored;
    stored.type = RoomMessageType::Ack;
    auto ack = sharedText(stored);
    if (creates.empty()) {
        replyLocked(peer, ack);
        return {};
    }
    applyLocked(creates, connectionId, authorOf(peer), [peer, ack](CommitOutcome outcome) {
        if (outcome == CommitOutcome::Stored) {
            peer->send(ack);
        }
    });
    return {};
}

ChangeAuthor Room::authorOf(const std::shared_ptr<RoomPeer>& peer) {
    std::lock_guard listenersLock(listenersMutex_);
    for (const auto& listener : listeners_) {
        if (listener.peer.lock() == peer) {
            return {listener.uid, false};
        }
    }
    return {};
}

void Room::appendTask(Task task, std::function<void(std::string)> done, const ChangeAuthor& author) {
    std::lock_guard lock(mutex_);
    if (forgotten_) {
        done("the bucket was deleted");
        return;
    }
    for (const auto& existing : *tasks_) {
        if (existing->id == task.id) {
            done({}); // a create of an existing task changes nothing, as everywhere else
            return;
        }
    }
    if (tasks_->size() >= MAX_BUCKET_TASKS) {
        done("the bucket is full (limit 50000 tasks)");
        return;
    }
    ChangeSet changes;
    changes.push_back(TaskChange::create(makeTask(std::move(task))));
    applyLocked(changes, SERVER_ORIGIN, author,
                [done = std::move(done)](CommitOutcome outcome) { done(notStoredReason(outcome)); });
}

void Room::editTasks(const RoomEdit& edit, std::function<void(std::string)> done, const ChangeAuthor& author,
                     EditTiming timing) {
    std::lock_guard lock(mutex_);
    if (timing == EditTiming::Now) {
        editLocked(edit, std::move(done), author);
        return;
    }
    // Behind everything queued for the disk: by the time it runs, the history holds every change the
    // list in memory holds.
    ++inflight_;
    committer_.enqueue({std::nullopt, [self = shared_from_this(), edit, done = std::move(done),
                                       author](CommitOutcome) mutable {
                            {
                                std::lock_guard relock(self->mutex_);
                                self->editLocked(edit, std::move(done), author);
                            }
                            self->finishEntry();
                        }});
}

void Room::editLocked(const RoomEdit& edit, std::function<void(std::string)> done,
                      const ChangeAuthor& author) {
    if (forgotten_) {
        done("the bucket was deleted");
        return;
    }
    RoomEditResult result = edit(*tasks_);
    if (result.seq) {
        *result.seq = seq_;
    }
    if (!result.error.empty() || result.changes.empty()) {
        done(result.error);
        return;
    }
    std::size_t creates = 0;
    for (const auto& change : result.changes) {
        creates += change.op == ChangeOp::Create ? 1 : 0;
    }
    if (tasks_->size() + creates > MAX_BUCKET_TASKS) {
        done("the bucket is full (limit 50000 tasks)");
        return;
    }
    applyLocked(
        result.changes, SERVER_ORIGIN, author,
        [done = std::move(done)](CommitOutcome outcome) { done(notStoredReason(outcome)); }, result.seq);
}

void Room::applyLocked(const ChangeSet& changes, std::string_view origin, const ChangeAuthor& author,
                       std::function<void(CommitOutcome)> then, std::shared_ptr<std::int64_t> seqOut) {
    Pending pending;
    pending.changes = changes;
    pending.origin = std::string(origin);
    pending.author = author;
    pending.then = std::move(then);
    pending.seqOut = std::move(seqOut);
    committer_.enqueue(numberLocked(pending));
    pending_.push_back(std::move(pending));
}

Committer::Entry Room::numberLocked(Pending& pending) {
    const TimeMs now = clock_.now();
    // The room's list is always well formed, so only a change to its shape can need a mend.
    TreeRepair repair{applyPatches(*tasks_, pending.changes), {}};
    if (changesTreeShape(pending.changes)) {
        repair = repairTree(repair.tasks, now);
    }

    std::unordered_set<std::string> touched;
    addChangedIds(touched, pending.changes);
    addChangedIds(touched, repair.changes);
    // The log finds a moment by its change numbers, so its times never go back within a bucket, even
    // when the clock does.
    lastAt_ = std::max(lastAt_, now);
    const TaskListPtr before = tasks_;
    pending.after = makeList(std::move(repair.tasks));
    tasks_ = pending.after;

    RoomWrite write;
    write.bucketId = bucketId_;
    addTouchedRows(write, *tasks_, touched);

    std::string patchJson = changeSetToJson(pending.changes).dump();
    pending.seq = ++seq_;
    pending.patch = patchText(patchJson, pending.seq, pending.origin);
    pending.mend = nullptr;
    std::string mendJson;
    if (!repair.changes.empty()) {
        mendJson = changeSetToJson(repair.changes).dump();
        pending.mend = patchText(mendJson, ++seq_, SERVER_ORIGIN);
    }
    pending.lastSeq = seq_;
    write.firstSeq = pending.seq;
    write.lastSeq = seq_;
    std::optional<ChangeRecord> record;
    switch (history_) {
    case HistoryKeeping::Keep:
    case HistoryKeeping::HistoryOnly:
        record = recorder_.record(*before, *tasks_, touched, seq_, lastAt_, pending.author);
        break;
    case HistoryKeeping::ChangesOnly:
        record = ChangeRecord{seq_, lastAt_, pending.author, "[]", "{}"};
        break;
    case HistoryKeeping::Off:
        break;
    }
    const bool replayed = history_ != HistoryKeeping::HistoryOnly;
    if (record && pending.mend) {
        // The sender's change set and its repair are broadcast apart (the sender recognises its own), so
        // each has its number and its row; the history lists them as one step, under the last number.
        if (replayed) {
            write.history.push_back(
                {pending.seq, lastAt_, pending.author, "[]", "{}", pending.origin, std::move(patchJson)});
            record->origin = std::string(SERVER_ORIGIN);
            record->changes = std::move(mendJson);
        }
        record->seq = seq_;
        write.history.push_back(std::move(*record));
    } else if (record) {
        record->seq = seq_;
        if (replayed) {
            record->origin = pending.origin;
            record->changes = std::move(patchJson);
        }
        write.history.push_back(std::move(*record));
    }
    if (pending.seqOut) {
        *pending.seqOut = seq_;
    }
    ++inflight_;
    return {std::move(write),
            [self = shared_from_this(), generation = generation_](CommitOutcome outcome) {
                self->settle(generation, outcome);
                self->finishEntry();
            },
            withdrawn_,
            [self = shared_from_this(), generation = generation_](const ChangesSince& since) {
                return self->rebase(generation, since);
            }};
}

void Room::settle(std::uint64_t generation, CommitOutcome outcome) {
    std::vector<std::function<void()>> after;
    {
        std::lock_guard lock(mutex_);
        // A change set numbered before the last catch-up was queued again under its new number.
        if (generation != generation_ || pending_.empty()) {
            return;
        }
        switch (outcome) {
        case CommitOutcome::Stored: {
            Pending stored = std::move(pending_.front());
            pending_.pop_front();
            stored_ = stored.after;
            storedSeq_.store(stored.lastSeq);
            broadcast(stored.patch);
            if (stored.mend) {
                broadcast(stored.mend);
            }
            if (stored.then) {
                after.push_back([then = std::move(stored.then)] { then(CommitOutcome::Stored); });
            }
            if (pending_.empty() && wantedSeq_ > stored.lastSeq && !forgotten_) {
                auto more = catchUpLocked();
                std::move(more.begin(), more.end(), std::back_inserter(after));
            }
            break;
        }
        case CommitOutcome::Stale:
            // Every write of this room in the batch is stale with this one (one write per bucket), and
            // the later ones wait in the queue: none is stored and not yet settled.
            after = forgotten_ ? dropPendingLocked() : catchUpLocked();
            break;
        case CommitOutcome::Failed:
        case CommitOutcome::Unavailable:
            // Memory is ahead of the disk now: drop the room so that it is reloaded from what was
            // stored, and let every client resynchronise (later, when the database is away).
            after = outcome == CommitOutcome::Unavailable
                        ? failLocked(CLOSE_TRY_AGAIN_LATER, DATABASE_UNAVAILABLE, outcome)
                        : failLocked(CLOSE_SERVER_ERROR, "storage failure", outcome);
            break;
        }
    }
    for (auto& step : after) {
        step();
    }
}

void Room::withdrawQueuedLocked() {
    ++generation_;
    // The withdrawn change sets' records are never stored, the whole ones among them neither.
    recorder_.forget();
    withdrawn_->store(true);
    withdrawn_ = std::make_shared<std::atomic<bool>>(false);
}

std::vector<std::function<void()>> Room::dropPendingLocked(CommitOutcome why) {
    withdrawQueuedLocked();
    std::vector<std::function<void()>> after;
    for (auto& pending : pending_) {
        if (pending.then) {
            after.push_back([then = std::move(pending.then), why] { then(why); });
        }
    }
    pending_.clear();
    tasks_ = stored_;
    seq_ = storedSeq_.load();
    return after;
}

std::vector<std::function<void()>> Room::catchUpLocked() {
    ChangesSince since;
    try {
        since = storage_.changesSince(bucketId_, storedSeq_.load());
    } catch (const StorageError&) {
        return failLocked(CLOSE_SERVER_ERROR, "storage failure");
    }
    if (!since.bucketExists) {
        return failLocked(CLOSE_NOT_MEMBER, "bucket deleted");
    }
    if (!advanceLocked(since)) {
        return failLocked(CLOSE_SERVER_ERROR, "storage failure");
    }
    // The waiting change sets again, on top and numbered after: each client still has its own in its
    // outbox and recognises it when it comes back.
    for (auto& entry : renumberPendingLocked()) {
        committer_.enqueue(std::move(entry));
    }
    return {};
}

std::vector<Committer::Entry> Room::rebase(std::uint64_t generation, const ChangesSince& since) {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || forgotten_ || pending_.empty() || !since.bucketExists ||
        !advanceLocked(since)) {
        return {}; // left out: the write comes back stale and the room catches up then
    }
    return renumberPendingLocked();
}

std::vector<std::function<void()>> Room::failLocked(std::uint16_t code, std::string_view reason,
                                                    CommitOutcome why) {
    auto after = dropPendingLocked(why);
    after.push_back([self = shared_from_this(), code, reason = std::string(reason)] {
        self->closePeers({}, code, reason, true);
    });
    return after;
}

bool Room::advanceLocked(const ChangesSince& since) {
    const std::int64_t from = storedSeq_.load();
    // Replayed from the log when it holds every change since, else (pruned, or stored before the log
    // kept change sets) taken whole from the stored tasks and sent as a fresh snapshot.
    TaskList list = *stored_;
    std::vector<std::shared_ptr<const std::string>> patches;
    bool replayed = since.seq >= from;
    std::int64_t next = from + 1;
    for (const LoggedChange& change : since.changes) {
        if (!replayed) {
            break;
        }
        if (change.seq < next) {
            continue; // already applied here (a read from an older number)
        }
        auto json = parseJson(change.changes);
        auto read = json ? readChangeSet(*json.value, UnknownOps::Skip) : ReadResult<ChangeSet>{};
        replayed = change.seq == next && read.value.has_value();
        if (replayed) {
            list = applyPatches(list, *read.value);
            patches.push_back(patchText(change.changes, change.seq, change.origin));
            ++next;
        }
    }
    replayed = replayed && next == since.seq + 1;
    std::int64_t storedSeq = since.seq;
    if (!replayed) {
        try {
            RoomData data = storage_.loadRoom(bucketId_);
            list = readStoredTasks(bucketId_, data);
            storedSeq = data.seq;
        } catch (const StorageError&) {
            return false;
        }
    }
    stored_ = makeList(std::move(list));
    storedSeq_.store(storedSeq);
    wantedSeq_ = 0;
    for (const auto& patch : patches) {
        broadcast(patch);
    }
    if (!replayed) {
        broadcast(snapshotLocked(SnapshotPart::WholeList));
    }
    return true;
}

std::vector<Committer::Entry> Room::renumberPendingLocked() {
    withdrawQueuedLocked();
    tasks_ = stored_;
    seq_ = storedSeq_.load();
    std::vector<Committer::Entry> entries;
    entries.reserve(pending_.size());
    for (auto& pending : pending_) {
        entries.push_back(numberLocked(pending));
    }
    return entries;
}

void Room::heard(std::optional<std::int64_t> seq) {
    if (seq && *seq <= storedSeq_.load()) {
        return; // its own change, or one it has caught up with
    }
    std::lock_guard lock(mutex_);
    if (forgotten_) {
        return;
    }
    wantedSeq_ = std::max(wantedSeq_, seq.value_or(INT64_MAX));
    if (catchUpQueued_) {
        return;
    }
    catchUpQueued_ = true;
    ++inflight_;
    auto self = shared_from_this();
    auto from = std::make_shared<std::optional<std::int64_t>>();
    // What was wanted when the read was asked for: a notice heard while the read is on its way may be of a
    // change stored after it, and must still be wanted once the read is applied.
    auto askedFor = std::make_shared<std::int64_t>(0);
    committer_.enqueue(Committer::CatchUp{
        bucketId_,
        [self, from, askedFor] {
            std::lock_guard relock(self->mutex_);
            self->catchUpQueued_ = false;
            // With changes of its own on their way, the first that comes back stale catches up, or the
            // last that is stored does.
            if (self->pending_.empty() && !self->forgotten_ && self->wantedSeq_ > self->storedSeq_.load()) {
                *from = self->storedSeq_.load();
                *askedFor = self->wantedSeq_;
            }
            return *from;
        },
        [self, from, askedFor](const std::optional<ChangesSince>& since) {
            std::vector<std::function<void()>> after;
            {
                std::lock_guard relock(self->mutex_);
                const bool asked = *from && !self->forgotten_;
                if (asked && since && !since->bucketExists) {
                    after = self->failLocked(CLOSE_NOT_MEMBER, "bucket deleted");
                } else if (asked && since && (!self->pending_.empty() || self->storedSeq_.load() != **from)) {
                    // The room moved while the read was on its way (an edit from outside any connection):
                    // read again from where it is now.
                    after = self->catchUpLocked();
                } else if (asked) {
                    const std::int64_t wanted = self->wantedSeq_;
                    if (!since || !self->advanceLocked(*since)) {
                        after = self->failLocked(CLOSE_SERVER_ERROR, "storage failure");
                    } else if (wanted != *askedFor && wanted > self->storedSeq_.load()) {
                        // Heard meanwhile: the catch-up that notice queued reads it.
                        self->wantedSeq_ = wanted;
                    }
                }
            }
            for (auto& step : after) {
                step();
            }
            self->finishEntry();
        }});
}

} // namespace nubo::server
