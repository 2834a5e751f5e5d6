/*
 * Keeps a room client's outgoing messages in order and decides when each one is done. add queues a
 * message and, for the three change types, writes the queue's change entries to the device under
 * `key`; sendPending sends what is unsent and drops sent entries that are not changes.
 * confirmEcho, confirmBatch and refuseHead remove entries as the server answers. Confirmed changes
 * move to the settled list, each batch tagged with a rising mark and written under `settledKey`,
 * until dropSettled releases them. Stored queue writes wait for load: until it finishes persist
 * only notes that a write is owed, and loadQueue writes the merged queue afterwards.
 */
#include "sync/room_outbox.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace nubo {

namespace {

// Patch, UpdateField and CreateBatch are the change types: only these are stored, confirmed and
// laid over lists.
bool isChange(RoomMessageType type) {
    return type == RoomMessageType::Patch || type == RoomMessageType::UpdateField ||
           type == RoomMessageType::CreateBatch;
}

// The changes a message makes, as one change set; all other types make none. A createBatch needs
// `tasks` to be set, as readRoomMessage ensures.
ChangeSet changesOf(const RoomMessage& message) {
    switch (message.type) {
    case RoomMessageType::Patch:
        return message.changes;
    case RoomMessageType::UpdateField: {
        auto fields = readTaskFields(message.fields);
        // A field object that does not read changes nothing we could lay over a list.
        return fields ? ChangeSet{TaskChange::update(message.taskId, std::move(*fields.value))} : ChangeSet{};
    }
    case RoomMessageType::CreateBatch: {
        ChangeSet creates;
        for (const auto& task : *message.tasks) {
            creates.push_back(TaskChange::create(task));
        }
        return creates;
    }
    case RoomMessageType::Snapshot:
    case RoomMessageType::LoadOlder:
    case RoomMessageType::Next:
    case RoomMessageType::Ack:
    case RoomMessageType::Error:
    case RoomMessageType::Unknown:
        break;
    }
    return {};
}

/// The task a change is about: its taskId, or the id of the task it creates.
const std::string& targetOf(const TaskChange& change) {
    // Returns a static empty string so that the reference stays valid; a reorder, or a create
    // without a task, yields that empty string.
    static const std::string none;
    switch (change.op) {
    case ChangeOp::Create:
        return change.task ? change.task->id : none;
    case ChangeOp::Update:
    case ChangeOp::Delete:
        return change.taskId;
    case ChangeOp::Reorder:
        break;
    }
    return none;
}

/// Whether our change set holds a change of the same kind for the same task as `theirs`.
bool answers(const ChangeSet& ours, const TaskChange& theirs) {
    // Only the op and the target are compared, not the fields: our update of t1's title answers an
    // echoed update of t1's notes.
    return std::any_of(ours.begin(), ours.end(), [&](const TaskChange& change) {
        return change.op == theirs.op && targetOf(change) == targetOf(theirs);
    });
}

} // namespace

std::string outboxKey(const std::string& bucketId) {
    return "nubo:room-outbox:" + bucketId;
}

std::string settledKey(const std::string& bucketId) {
    return "nubo:room-settled:" + bucketId;
}

RoomOutbox::RoomOutbox(KeyValueStore& device, std::string key, std::string settledKey)
    : device_(device), key_(std::move(key)), settledKey_(std::move(settledKey)) {}

// The settled changes are read first, and the queue is read from inside this callback, so `ready`
// runs after both. Holding `self` keeps the outbox alive until the callbacks run. The stored
// settled changes become one batch with the next mark; an unreadable or empty value adds nothing.
void RoomOutbox::load(std::function<void()> ready) {
    auto self = shared_from_this();
    device_.get(settledKey_, [self, ready = std::move(ready)](KeyValueRead read) mutable {
        if (read.value) {
            auto parsed = parseJson(*read.value);
            if (parsed) {
                auto changes = readChangeSet(*parsed.value, UnknownOps::Skip);
                if (changes && !changes.value->empty()) {
                    self->settled_.push_back(Settled{++self->lastSettled_, std::move(*changes.value)});
                }
            }
        }
        self->loadQueue(std::move(ready));
    });
}

void RoomOutbox::loadQueue(std::function<void()> ready) {
    auto self = shared_from_this();
    // Only entries that read as change messages are kept. Their text is written again from the
    // stored JSON, and they start out unsent.
    device_.get(key_, [self, ready = std::move(ready)](KeyValueRead read) {
        std::vector<Entry> stored;
        if (read.value) {
            auto parsed = parseJson(*read.value);
            if (parsed && parsed.value->isArray()) {
                for (const auto& json : parsed.value->asArray()) {
                    auto message = readRoomMessage(json);
                    if (message && isChange(message.value->type)) {
                        Entry entry;
                        entry.text = json.dump();
                        entry.isChange = true;
                        entry.changes = changesOf(*message.value);
                        entry.message = std::move(*message.value);
                        stored.push_back(std::move(entry));
                    }
                }
            }
        }
        // If add or settle tried to write before the load finished, the merged queue is written
        // now.
        bool changed = self->dirtyBeforeLoad_;
        // Stored entries go first and entries added meanwhile follow them. When nothing was
        // stored, the current entries stay as they are.
        if (!stored.empty()) {
            for (auto& entry : self->entries_) {
                stored.push_back(std::move(entry));
            }
            self->entries_ = std::move(stored);
        }
        self->loaded_ = true;
        if (changed) {
            self->persist();
        }
        ready();
    });
}

// The text is made once here and sent unchanged on each connection. Only change messages cause a
// write to the device.
void RoomOutbox::add(RoomMessage message) {
    Entry entry;
    entry.text = roomMessageText(message);
    entry.isChange = isChange(message.type);
    entry.changes = changesOf(message);
    entry.message = std::move(message);
    bool change = entry.isChange;
    entries_.push_back(std::move(entry));
    if (change) {
        persist();
    }
}

void RoomOutbox::markAllUnsent() {
    for (auto& entry : entries_) {
        entry.sent = false;
    }
}

void RoomOutbox::sendPending(const std::function<void(const std::string&)>& send) {
    for (auto& entry : entries_) {
        if (!entry.sent) {
            send(entry.text);
            entry.sent = true;
        }
    }
    // Sent entries that are not changes are dropped; sent changes stay until they are confirmed or
    // refused.
    std::erase_if(entries_, [](const Entry& entry) { return entry.sent && !entry.isChange; });
}

// With three queued changes, settle(2) joins the first two entries' change sets in order into one
// settled batch under the next mark. Only the third entry stays queued and stored.
void RoomOutbox::settle(std::size_t end) {
    ChangeSet changes;
    for (std::size_t k = 0; k < end; ++k) {
        if (entries_[k].isChange) {
            changes.insert(changes.end(), entries_[k].changes.begin(), entries_[k].changes.end());
        }
    }
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(end));
    persist();
    // An empty range still rewrites the queue, but it adds no settled batch.
    if (!changes.empty()) {
        settled_.push_back(Settled{++lastSettled_, std::move(changes)});
        persistSettled();
    }
}

void RoomOutbox::keepTheirs(ChangeSet changes) {
    if (changes.empty()) {
        return;
    }
    settled_.push_back(Settled{++lastSettled_, std::move(changes)});
    persistSettled();
}

// Batches are kept in rising mark order, so the ones to drop form a prefix: with marks 1, 2 and 3,
// dropSettled(2) keeps only 3. Nothing is written when no batch qualifies.
void RoomOutbox::dropSettled(std::uint64_t mark) {
    auto end = std::find_if(settled_.begin(), settled_.end(),
                            [mark](const Settled& settled) { return settled.mark > mark; });
    if (end == settled_.begin()) {
        return;
    }
    settled_.erase(settled_.begin(), end);
    persistSettled();
}

ChangeSet RoomOutbox::settledChanges() const {
    ChangeSet all;
    for (const auto& settled : settled_) {
        all.insert(all.end(), settled.changes.begin(), settled.changes.end());
    }
    return all;
}

// Scans only the sent prefix and skips entries that are not changes. The first entry whose changes
// answer every echoed change is settled together with all entries before it: after updates of t1
// then t2 are sent, an echo of the t2 update calls settle(2) and removes both.
bool RoomOutbox::confirmEcho(const ChangeSet& echoed) {
    if (echoed.empty()) {
        return false;
    }
    for (std::size_t k = 0; k < entries_.size() && entries_[k].sent; ++k) {
        const ChangeSet& ours = entries_[k].changes;
        if (!entries_[k].isChange) {
            continue;
        }
        if (std::all_of(echoed.begin(), echoed.end(),
                        [&](const TaskChange& change) { return answers(ours, change); })) {
            settle(k + 1);
            return true;
        }
    }
    return false;
}

// A createBatch is answered with an "ack" rather than an echo, so it settles here, and only when
// it is the sent head.
void RoomOutbox::confirmBatch() {
    if (!entries_.empty() && entries_.front().sent &&
        entries_.front().message.type == RoomMessageType::CreateBatch) {
        settle(1);
    }
}

// The first change entry is dropped outright, and only if it was sent; its changes are not
// settled.
void RoomOutbox::refuseHead() {
    auto head = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.isChange; });
    if (head != entries_.end() && head->sent) {
        entries_.erase(head);
        persist();
    }
}

// Unsent entries are included too; entries that are not changes have empty change sets.
ChangeSet RoomOutbox::unconfirmedChanges() const {
    ChangeSet all;
    for (const auto& entry : entries_) {
        all.insert(all.end(), entry.changes.begin(), entry.changes.end());
    }
    return all;
}

ChangeSet RoomOutbox::withoutOwnWrites(const ChangeSet& theirs) const {
    // Per task, the fields our unconfirmed updates write, and the tasks our unconfirmed changes create
    // or delete.
    std::unordered_map<std::string, std::uint16_t> writes;
    std::unordered_set<std::string> creates;
    std::unordered_set<std::string> deletes;
    for (const auto& entry : entries_) {
        for (const auto& change : entry.changes) {
            switch (change.op) {
            case ChangeOp::Create:
                creates.insert(targetOf(change));
                break;
            case ChangeOp::Delete:
                deletes.insert(change.taskId);
                break;
            case ChangeOp::Update:
                // named is a bit set, and the bits of all our updates of one task are combined
                // with OR.
                writes[change.taskId] |= change.fields.named;
                break;
            case ChangeOp::Reorder:
                break;
            }
        }
    }
    // With nothing of ours unconfirmed, their changes pass through as they are.
    if (writes.empty() && creates.empty() && deletes.empty()) {
        return theirs;
    }
    ChangeSet kept;
    kept.reserve(theirs.size());
    for (const auto& change : theirs) {
        const std::string& target = targetOf(change);
        switch (change.op) {
        case ChangeOp::Create:
        case ChangeOp::Update:
            // A create or update that reaches us before the echo of our delete was ordered before it:
            // the task ends deleted, so it must not come back here.
            if (deletes.count(target) > 0) {
                continue;
            }
            break;
        case ChangeOp::Delete:
            // Likewise a delete before the echo of our create: ours comes later and the task exists then.
            // (It happens when a create is sent again after a dropped connection lost its echo.)
            if (creates.count(target) > 0) {
                continue;
            }
            break;
        case ChangeOp::Reorder:
            break;
        }
        auto written = writes.find(target);
        // If our unconfirmed update writes t1's title, their update of t1's title and notes keeps
        // only the notes, and their update of the title alone is dropped entirely.
        if (change.op == ChangeOp::Update && written != writes.end()) {
            TaskChange trimmed = change;
            trimmed.fields.named &= static_cast<std::uint16_t>(~written->second);
            if (!trimmed.fields.empty()) {
                kept.push_back(std::move(trimmed));
            }
            continue;
        }
        // Reorders, and changes to tasks that our queue does not touch, pass through unchanged.
        kept.push_back(change);
    }
    return kept;
}

void RoomOutbox::persist() {
    if (!loaded_) {
        // Writing now would replace changes kept from an earlier session that are still being read.
        dirtyBeforeLoad_ = true;
        return;
    }
    // The stored value is a JSON array of the change entries' texts, the form loadQueue reads
    // back; the result of the write is ignored.
    std::string text = "[";
    bool first = true;
    for (const auto& entry : entries_) {
        if (!entry.isChange) {
            continue;
        }
        if (!first) {
            text += ',';
        }
        text += entry.text;
        first = false;
    }
    text += ']';
    device_.set(key_, text, [](const std::optional<std::string>&) {});
}

// All settled batches are flattened into one change set, so after a reload they come back as a
// single batch under a new mark.
void RoomOutbox::persistSettled() {
    if (!loaded_) {
        return; // nothing settles before the queue is read
    }
    device_.set(settledKey_, changeSetToJson(settledChanges()).dump(),
                [](const std::optional<std::string>&) {});
}

} // namespace nubo
