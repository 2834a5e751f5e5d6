#pragma once

// The messages a room client has made and the server has not yet confirmed. Changes stay here from the
// moment they are made until their echo comes back, and are kept on the device per bucket, so edits
// made offline or right before the page closed reach the room when it next opens. While they are
// unconfirmed they also decide which incoming values are already out of date: the server orders every
// one of them after anything it has already sent us.

#include "sync/changes.h"
#include "sync/room_host.h"
#include "sync/room_messages.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nubo {

/// Device key of the unconfirmed changes of one bucket.
std::string outboxKey(const std::string& bucketId);
/// Device key of the confirmed changes of one bucket that its device copy may not hold yet.
std::string settledKey(const std::string& bucketId);

class RoomOutbox : public std::enable_shared_from_this<RoomOutbox> {
public:
    struct Entry {
        RoomMessage message;
        std::string text;
        /// Whether the message changes tasks; the others ("loadOlder", "next") are forgotten once sent.
        bool isChange = false;
        /// The message's changes: an "update" for an updateField, "create"s for a createBatch.
        ChangeSet changes;
        bool sent = false;
    };

    /// `key` holds the unconfirmed changes, `settledKey` the confirmed ones not yet in a device copy.
    RoomOutbox(KeyValueStore& device, std::string key, std::string settledKey);

    /// Reads the changes kept from earlier sessions (both kinds); they go before everything added
    /// meanwhile. `ready` runs once they are in (a failed or malformed read counts as none).
    void load(std::function<void()> ready);
    bool loaded() const { return loaded_; }

    /// Appends a message. Changes are written to the device; other messages are forgotten once sent.
    void add(RoomMessage message);
    /// Marks every change as not yet sent on the connection that has just opened.
    void markAllUnsent();
    /// Calls `send` with each message not yet sent, in order, and marks it sent.
    void sendPending(const std::function<void(const std::string&)>& send);

    /// An echo of our own patch: confirms the earliest sent change it answers, and every change sent
    /// before that one (the server handles messages in order, so those were answered or refused).
    /// False when it answers none of ours.
    bool confirmEcho(const ChangeSet& echoed);
    /// An "ack": confirms a "createBatch" waiting at the head.
    void confirmBatch();
    /// The server refused the earliest change it had not answered.
    void refuseHead();

    /// All unconfirmed changes in order, to lay over a list from the server.
    ChangeSet unconfirmedChanges() const;

    // A confirmed change leaves the queue but is kept on the device until a device copy written after its
    // confirmation is stored: until then a reload without the room would find it nowhere else.

    /// Marks the changes confirmed so far; a device copy started now holds all of them.
    std::uint64_t settledMark() const { return lastSettled_; }
    /// Keeps other members' changes, confirmed by the room, beside the copy like our own confirmed ones:
    /// the copy is then written when the list goes quiet instead of at every change they make.
    void keepTheirs(ChangeSet changes);
    /// A device copy started at `mark` is stored: the changes it holds are no longer needed.
    void dropSettled(std::uint64_t mark);
    /// The confirmed changes a device copy may lack, in order, to lay over that copy.
    ChangeSet settledChanges() const;
    /// Someone else's changes without the values our unconfirmed changes will overwrite.
    ChangeSet withoutOwnWrites(const ChangeSet& theirs) const;

    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    struct Settled {
        std::uint64_t mark = 0;
        ChangeSet changes;
    };

    void loadQueue(std::function<void()> ready);
    void persist();
    void persistSettled();
    /// Moves the changes among `entries_[0, end)` to the settled ones, and drops those entries.
    void settle(std::size_t end);

    KeyValueStore& device_;
    std::string key_;
    std::string settledKey_;
    std::vector<Entry> entries_;
    std::vector<Settled> settled_;
    std::uint64_t lastSettled_ = 0;
    bool loaded_ = false;
    bool dirtyBeforeLoad_ = false;
};

} // namespace nubo
