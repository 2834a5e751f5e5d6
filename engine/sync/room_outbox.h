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

    RoomOutbox(KeyValueStore& device, std::string key);

    /// Reads the changes kept from earlier sessions; they go before everything added meanwhile. `ready`
    /// runs once they are in (a failed or malformed read counts as none).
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
    /// Someone else's changes without the values our unconfirmed changes will overwrite.
    ChangeSet withoutOwnWrites(const ChangeSet& theirs) const;

    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    void persist();

    KeyValueStore& device_;
    std::string key_;
    std::vector<Entry> entries_;
    bool loaded_ = false;
    bool dirtyBeforeLoad_ = false;
};

} // namespace nubo
