#pragma once

// Taking a bucket out and bringing lists in (export, import, a new bucket from a file), and its history:
// the listing of its change sets, restoring it (or one task's subtree) to a moment, and bringing back a
// deleted bucket. Every change goes through the bucket's room, so it is numbered, stored, kept in the
// history and broadcast like any member's edit.

#include "core/host.h"
#include "history/change_log.h"
#include "http/api_types.h"
#include "rooms/room_hub.h"
#include "settings.h"
#include "storage/storage.h"
#include "time/zone_calendar.h"

#include <atomic>
#include <string>

namespace nubo::server {

/// The caller as the API identified it.
struct PortabilityCaller {
    std::string uid;
    std::string login;
};

class PortabilityApi {
public:
    PortabilityApi(const Settings& settings, Storage& storage, RoomHub& rooms, ChangeLog& log,
                   UserCalendars& calendars, const Clock& clock, IdSource& ids);

    /// Answers the bucket resources "export", "import", "history" and "restore"; false for any other.
    bool handleBucket(const PortabilityCaller& caller, const std::string& bucketId,
                      const std::string& resource, const HttpRequest& request, const HttpReply& reply);

    /// POST of the user directory with action "import-bucket".
    void importBucket(const PortabilityCaller& caller, const Json& body, const HttpReply& reply);
    /// POST of the user directory with action "restore-bucket".
    void restoreDeletedBucket(const PortabilityCaller& caller, const Json& body, const HttpReply& reply);
    /// GET of the user directory with the query "deleted".
    HttpResponse listDeletedBuckets(const PortabilityCaller& caller);

    /// Keeps the bucket for its owner within the retention time; call it just before deleting it.
    void archiveBeforeDelete(const std::string& bucketId);

private:
    void exportBucket(const std::string& bucketId, const std::string& query, const HttpReply& reply);
    void importInto(const PortabilityCaller& caller, const std::string& bucketId, const std::string& query,
                    const std::string& body, const HttpReply& reply);
    HttpResponse history(const std::string& bucketId, const std::string& query);
    void restore(const PortabilityCaller& caller, const std::string& bucketId, const std::string& body,
                 const HttpReply& reply);
    TaskList currentTasks(const std::string& bucketId);
    void purgeNowAndThen();

    const Settings& settings_;
    Storage& storage_;
    RoomHub& rooms_;
    ChangeLog& log_;
    UserCalendars& calendars_;
    const Clock& clock_;
    IdSource& ids_;
    std::atomic<TimeMs> lastPurge_{0};
};

} // namespace nubo::server
