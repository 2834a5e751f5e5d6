/*
 * Builds the unauthenticated GET /healthz route. Each request runs the optional database check and
 * then the optional hearing check. The answer is 200 when both pass, or 503 with the reason for
 * the first failure.
 */
#include "http/health.h"

#include "http/json_reply.h"
#include "storage/storage.h"

#include <string_view>
#include <utility>

namespace nubo::server {

namespace {

HttpResponse notReady(std::string_view why) {
    return jsonResponse(503, Json(Json::Object{{"ok", false}, {"error", why}}));
}

} // namespace

Route healthRoute(DatabaseCheck checkDatabase, HearingCheck hearingOthers) {
    return {"GET", "/healthz", Auth::None,
            answer([checkDatabase = std::move(checkDatabase),
                    hearingOthers = std::move(hearingOthers)](const RouteCall&) {
                HttpResponse response = jsonResponse(200, Json(Json::Object{{"ok", true}}));
                // If the database check throws, the hearing check is never reached, and the
                // database reason is reported.
                try {
                    if (checkDatabase) {
                        checkDatabase();
                    }
                    // An empty check is skipped, and it counts as passing.
                    if (hearingOthers && !hearingOthers()) {
                        response = notReady("not hearing the other servers");
                    }
                } catch (const StorageError&) {
                    response = notReady(DATABASE_UNAVAILABLE);
                }
                // Each check must reach the instance itself.
                response.headers.emplace_back("Cache-Control", "no-store");
                return response;
            })};
}

} // namespace nubo::server
