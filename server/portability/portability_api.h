#pragma once

// Taking a bucket out and bringing lists in (export, import, a new bucket from a file), and its history:
// the listing of its change sets, restoring it (or one task's subtree) to a moment, and bringing back a
// deleted bucket. Every change goes through the bucket's room, so it is numbered, stored, kept in the
// history and broadcast like any member's edit.

#include "core/host.h"
#include "history/change_log.h"
#include "http/guards.h"
#include "http/request.h"
#include "http/router.h"
#include "rooms/room_hub.h"
#include "settings.h"
#include "storage/storage.h"
#include "time/zone_calendar.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::server {

class PortabilityApi {
public:
    PortabilityApi(const Settings& settings, Storage& storage, const Guards& guards, RoomHub& rooms,
                   ChangeLog& log, UserCalendars& calendars, const Clock& clock, IdSource& ids);

    /// The bucket resources "export", "import", "history" and "restore", for its members.
    std::vector<Route> routes();

    /// POST of the user directory with action "import-bucket".
    void importBucket(const Caller& caller, const Json& body, const HttpReply& reply);
    /// POST of the user directory with action "restore-bucket".
    void restoreDeletedBucket(const Caller& caller, const Json& body, const HttpReply& reply);
    /// GET of the user directory with the query "deleted".
    HttpResponse listDeletedBuckets(const Caller& caller);

    /// Keeps the bucket for its owner within the retention time; call it just before deleting it.
    void archiveBeforeDelete(const std::string& bucketId);

private:
    /// A route of a bucket resource: the caller must be a member.
    Route memberRoute(std::string method, std::string_view resource,
                      std::function<void(const RouteCall&, const HttpReply&)> handler, std::size_t bodyLimit);
    void exportBucket(const std::string& bucketId, std::string_view target, const HttpReply& reply);
    void importInto(const Caller& caller, const std::string& bucketId, std::string_view target,
                    const std::string& body, const HttpReply& reply);
    HttpResponse history(const std::string& bucketId, std::string_view target);
    void restore(const Caller& caller, const std::string& bucketId, const std::string& body,
                 const HttpReply& reply);

    const Settings& settings_;
    Storage& storage_;
    const Guards& guards_;
    RoomHub& rooms_;
    ChangeLog& log_;
    UserCalendars& calendars_;
    const Clock& clock_;
    IdSource& ids_;
};

} // namespace nubo::server
