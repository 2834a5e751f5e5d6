#include "http/health.h"

#include "http/json_reply.h"
#include "storage/storage.h"

#include <utility>

namespace nubo::server {

Route healthRoute(DatabaseCheck checkDatabase) {
    return {
        "GET", "/healthz", Auth::None, answer([checkDatabase = std::move(checkDatabase)](const RouteCall&) {
            HttpResponse response = jsonResponse(200, Json(Json::Object{{"ok", true}}));
            if (checkDatabase) {
                try {
                    checkDatabase();
                } catch (const StorageError&) {
                    response =
                        jsonResponse(503, Json(Json::Object{{"ok", false}, {"error", DATABASE_UNAVAILABLE}}));
                }
            }
            // Each check must reach the instance itself.
            response.headers.emplace_back("Cache-Control", "no-store");
            return response;
        })};
}

} // namespace nubo::server
