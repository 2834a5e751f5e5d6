#pragma once

// What the server keeps, behind one interface: SQLite for one machine, PostgreSQL for several servers.
// Methods are synchronous and safe to call from any thread; a database failure throws StorageError, which
// the server turns into a 500 at the edge of the request, or a 503 for StorageUnavailable (expected
// outcomes are return values).

#include "core/task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::server {

struct StorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The database cannot be reached now (stopped, restarting, the network between gone). Nothing about the
/// request was wrong: the same request can succeed once the database is back.
struct StorageUnavailable : StorageError {
    using StorageError::StorageError;
};

/// What a request hears while the database cannot be reached.
inline constexpr std::string_view DATABASE_UNAVAILABLE = "database unavailable";

struct UserRecord {
    std::string uid;
    std::string login; ///< as the user spells it
    TimeMs createdAt = 0;
};

/// One bucket as a member's list shows it.
struct BucketListing {
    std::string bucketId;
    std::string name;
    bool isOwner = false;
    int memberCount = 0;
    TimeMs joinedAt = 0;
};

struct BucketRecord {
    std::string bucketId;
    std::string name;
    std::string ownerUid;
    TimeMs createdAt = 0;
};

/// What a member may do in a bucket. Every member reads and edits its tasks; the owner also renames and
/// deletes it, invites and removes others.
enum class Role { Member, Owner };

/// The role's name as stored and sent: "member" or "owner".
inline std::string_view roleName(Role role) {
    switch (role) {
    case Role::Member:
        return "member";
    case Role::Owner:
        return "owner";
    }
    return "member";
}

/// The role a stored name stands for; anything but "owner" is a plain member.
inline Role roleNamed(std::string_view name) {
    return name == "owner" ? Role::Owner : Role::Member;
}

/// True when `held` allows what `needed` allows.
inline bool roleAtLeast(Role held, Role needed) {
    return held == Role::Owner || needed == Role::Member;
}

struct MemberRecord {
    std::string uid;
    Role role = Role::Member;
    std::string username;
    TimeMs joinedAt = 0;
};

struct InviteRecord {
    std::string id;
    std::string bucketId;
    std::string bucketName;
    std::string fromUid;
    std::string fromUsername;
    std::string targetUid;
    std::string targetUsername;
    TimeMs createdAt = 0;
};

struct AgentTokenInfo {
    TimeMs createdAt = 0;
    std::optional<TimeMs> lastUsed;
};

/// One task as stored: its JSON text, with the columns the room reads it back by.
struct StoredTask {
    std::string id;
    double pos = 0;
    TimeMs createdAt = 0;
    std::string json;
};

/// A bucket's tasks in `pos` order and the number of the last change applied to them.
struct RoomData {
    std::int64_t seq = 0;
    std::vector<std::string> taskJson;
};

/// Who made a change: a member, or an assistant with that member's agent token. An empty uid is the
/// server itself.
struct ChangeAuthor {
    std::string uid;
    bool agent = false;
};

/// One numbered change set as the bucket's change log keeps it: enough to list it and to undo it, and
/// to replay it on another server of the same database.
struct ChangeRecord {
    std::int64_t seq = 0;
    TimeMs at = 0;
    ChangeAuthor author;
    /// JSON array of the ids of the tasks it touched; "[]" for a change set the history does not list
    /// (a tree repair counted with the change before it, or any change when no history is kept).
    std::string taskIds;
    /// JSON object from a touched task's id to its whole record before the change, or null when the task
    /// did not exist yet. Tasks the change only updated are mostly in `fields` instead.
    std::string before;
    /// Who sent it: a connection id, or the server's own origin.
    std::string origin = {};
    /// The change set as the room broadcast it (JSON array text); empty when it is not kept.
    std::string changes = {};
    /// JSON object from each touched task not in `before` to the values its changed fields had before
    /// (the rest of its record was as after the change); empty when there is none.
    std::string fields = {};
};

/// The effect of the change sets numbered `firstSeq` to `lastSeq` on a bucket's stored tasks. It is stored
/// only while the bucket's stored number is still `firstSeq - 1`: the database, not the server, orders
/// each bucket's changes, so servers sharing it never number two change sets alike.
struct RoomWrite {
    std::string bucketId;
    std::int64_t firstSeq = 0;
    std::int64_t lastSeq = 0;
    std::vector<StoredTask> upserts;
    std::vector<std::string> deletes;
    /// Kept one by one, never coalesced: each is a row of the bucket's change log.
    std::vector<ChangeRecord> history = {};
};

/// What became of one write of a group commit.
enum class CommitOutcome {
    /// On disk, numbered as the room numbered it.
    Stored,
    /// Refused, and nothing of it stored: the bucket has moved past the number it follows (another server
    /// stored change sets first), or the bucket is gone.
    Stale,
    /// The commit failed; nothing of the write was stored.
    Failed,
    /// The same, because the database could not be reached: worth trying again once it is back.
    Unavailable,
};

/// One change set read back from the log.
struct LoggedChange {
    std::int64_t seq = 0;
    std::string origin;
    /// JSON array text; empty when the log does not hold it (a change stored before logs carried them).
    std::string changes;
};

/// A bucket's change sets after a number, up to its stored number.
struct ChangesSince {
    bool bucketExists = false;
    /// The bucket's stored number.
    std::int64_t seq = 0;
    /// In number order; missing ones (pruned) simply are not there.
    std::vector<LoggedChange> changes;
};

/// A bucket and the number after which its change sets are wanted.
struct SinceNumber {
    std::string bucketId;
    std::int64_t seq = 0;
};

/// See Storage::commitRoomWrites.
using RebaseWrite = std::function<std::optional<RoomWrite>(std::size_t write, const ChangesSince& since)>;

class Storage {
public:
    virtual ~Storage() = default;

    // Users. The local provider keys a user by the lowercase login; later providers by their own id.
    virtual UserRecord findOrCreateUser(const std::string& provider, const std::string& providerKey,
                                        const std::string& login, const std::string& newUid, TimeMs now) = 0;
    virtual std::optional<UserRecord> findUser(const std::string& uid) = 0;
    /// Case-insensitive.
    virtual std::optional<UserRecord> findUserByLogin(const std::string& login) = 0;

    // Buckets and members.
    /// Creates the bucket with `ownerUid` as its owner member.
    virtual void createBucket(const BucketRecord& bucket, const std::string& ownerUsername) = 0;
    virtual std::vector<BucketListing> listBuckets(const std::string& uid) = 0;
    virtual std::optional<BucketRecord> findBucket(const std::string& bucketId) = 0;
    virtual bool renameBucket(const std::string& bucketId, const std::string& name) = 0;
    /// Removes the bucket with its members, tasks and invites.
    virtual void deleteBucket(const std::string& bucketId) = 0;
    /// The member's role, or nothing for a non-member.
    virtual std::optional<Role> memberRole(const std::string& bucketId, const std::string& uid) = 0;
    virtual std::vector<MemberRecord> listMembers(const std::string& bucketId) = 0;
    virtual bool removeMember(const std::string& bucketId, const std::string& uid) = 0;

    // Invites.
    virtual void createInvite(const InviteRecord& invite) = 0;
    virtual std::optional<InviteRecord> findInvite(const std::string& inviteId) = 0;
    virtual bool hasPendingInvite(const std::string& bucketId, const std::string& targetUid) = 0;
    /// The invites waiting for `uid`, newest first, with the bucket's current name.
    virtual std::vector<InviteRecord> listInvitesFor(const std::string& uid) = 0;
    /// Makes the invitee a member and removes the invite, in one transaction. False when it is gone.
    virtual bool acceptInvite(const std::string& inviteId, const std::string& username, TimeMs now) = 0;
    virtual bool deleteInvite(const std::string& inviteId) = 0;

    // Agent tokens: at most one per user, stored as a hash.
    virtual std::optional<AgentTokenInfo> agentToken(const std::string& uid) = 0;
    /// Replaces the user's token.
    virtual void setAgentToken(const std::string& uid, const std::string& tokenHash, TimeMs now) = 0;
    virtual bool deleteAgentToken(const std::string& uid) = 0;
    /// The owner of a token, with its last use set to `now`.
    virtual std::optional<std::string> useAgentToken(const std::string& tokenHash, TimeMs now) = 0;

    // Room state.
    virtual RoomData loadRoom(const std::string& bucketId) = 0;
    /// Stores durably every write whose bucket's stored number is still the one it follows, with its log
    /// rows, and moves that number to the write's last; answers each write's outcome (Stored, Stale, or
    /// Failed for a write whose part of the commit failed after another part was stored). A failure that
    /// stores nothing throws.
    ///
    /// Where another server stored a bucket's changes first, `rebase` is asked for a write that follows
    /// them, while the bucket is held so that no other change can come between: it gets the write's index
    /// and what was stored since the number the write follows, and answers the write to store instead
    /// (numbered after `since.seq`), or nothing to leave the bucket out (Stale). A storage that one server
    /// has to itself never asks.
    virtual std::vector<CommitOutcome> commitRoomWrites(const std::vector<RoomWrite>& writes,
                                                        const RebaseWrite& rebase = {}) = 0;
    /// The bucket's logged change sets numbered after `seq`, up to its stored number.
    virtual ChangesSince changesSince(const std::string& bucketId, std::int64_t seq) = 0;
    /// The same for several buckets at once, in the order asked.
    virtual std::vector<ChangesSince> changesSinceEach(const std::vector<SinceNumber>& from) {
        std::vector<ChangesSince> all;
        all.reserve(from.size());
        for (const auto& [bucketId, seq] : from) {
            all.push_back(changesSince(bucketId, seq));
        }
        return all;
    }
};

/// Opens (creating if needed) the SQLite database at `path` and brings its schema up to date.
std::unique_ptr<Storage> openSqliteStorage(const std::string& path);

} // namespace nubo::server
