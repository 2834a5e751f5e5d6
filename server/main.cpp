// nubo-server: the collaboration server. Reads its settings, opens the data folder, and serves until
// SIGINT or SIGTERM.

#include "accounts/account_api.h"
#include "buckets/bucket_directory.h"
#include "history/change_log.h"
#include "history/log_pruner.h"
#include "http/guards.h"
#include "http/health.h"
#include "http/json_reply.h"
#include "http/router.h"
#include "http/static_files.h"
#include "identity/auth.h"
#include "identity/jwt.h"
#include "mcp/endpoint.h"
#include "mcp/task_access.h"
#include "mcp/tools.h"
#include "native/native_host.h"
#include "net/http_server.h"
#include "net/room_lanes.h"
#include "portability/portability_api.h"
#include "rooms/room_service.h"
#include "settings.h"
#include "storage/identity_store.h"
#include "storage/pg_listener.h"
#include "storage/pg_probe.h"
#include "storage/pg_storage.h"
#include "storage/storage.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace nubo;
using namespace nubo::server;

namespace {

/// How often the change log is pruned to its retention.
constexpr std::chrono::minutes PRUNE_INTERVAL{10};
/// On a shared database the change log keeps at least this much, whatever the history setting, so that
/// a server that fell a little behind replays what it missed instead of reloading its rooms.
constexpr TimeMs REPLAY_WINDOW_MS = 10 * 60 * 1000;

int fail(const std::string& message) {
    std::fprintf(stderr, "nubo-server: %s\n", message.c_str());
    return 1;
}

/// Creates the data folder (owner-only when new) and checks that files can be made in it.
std::string prepareDataDir(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(dir, error)) {
        fs::create_directories(dir, error);
        if (error) {
            return "cannot create the data folder " + dir + ": " + error.message();
        }
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
    }
    if (!fs::is_directory(dir, error)) {
        return "the data folder " + dir + " is not a folder";
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        return "the data folder " + dir + " is not writable";
    }
    return {};
}

/// Every room connection holds a descriptor; the usual soft limit of 1024 would cap a server far below
/// what it can carry, so take what the hard limit allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/// What the server keeps, on the database the settings name.
struct Backend {
    std::unique_ptr<Storage> storage;
    std::unique_ptr<IdentityStore> identityStore;
    std::unique_ptr<ChangeLog> changeLog;
    /// What the health check asks of a database that can go away; empty for SQLite.
    DatabaseCheck checkDatabase;
    std::shared_ptr<pg::Pool> postgres; ///< none on SQLite
};

/// Opens the PostgreSQL database when one is named, else SQLite in the data folder; brings the schema up
/// to date either way. Throws StorageError, whose text never holds the database password.
Backend openBackend(const Settings& settings) {
    LogRetention retention{static_cast<TimeMs>(settings.historyRetentionDays) * 24 * 60 * 60 * 1000,
                           settings.historyMaxChanges, 0};
    if (!settings.databaseUrl.empty()) {
        retention.replayMs = REPLAY_WINDOW_MS;
        auto pool = openPostgresPool({settings.databaseUrl, settings.databasePassword});
        auto probe = std::make_shared<pg::Probe>(pool->settings());
        return {openPostgresStorage(pool, static_cast<std::size_t>(settings.threads)),
                openPostgresIdentityStore(pool), openPostgresChangeLog(pool, retention),
                [probe] { probe->check(); }, pool};
    }
    const std::string path = settings.dataDir + "/nubo.db";
    // Storage first: it brings an older database's schema up to date for the others.
    auto storage = openSqliteStorage(path);
    return {
        std::move(storage), openSqliteIdentityStore(path), openSqliteChangeLog(path, retention), {}, nullptr};
}

/// The key ID tokens are signed with: on PostgreSQL the one every server on the database shares, so a
/// token from any of them is good at all; on SQLite the file in the data folder, as installs have it.
SignerResult openSigner(const Settings& settings, const Backend& backend) {
    if (!backend.postgres) {
        return JwtSigner::loadOrCreate(settings.dataDir + "/signing-key.pem");
    }
    return JwtSigner::fromPem(
        sharedSigningKey(*backend.postgres, [] { return JwtSigner::generateKeyPem(); }));
}

/// The admin command: the stored support requests, one JSON object a line, oldest first.
int listSupportRequests(const Settings& settings) {
    if (settings.databaseUrl.empty() && !std::filesystem::exists(settings.dataDir + "/nubo.db")) {
        return fail("no database in " + settings.dataDir + " (see --data)");
    }
    try {
        Backend backend = openBackend(settings);
        for (const auto& request : backend.identityStore->supportRequests()) {
            Json line(Json::Object{{"ticketId", request.ticketId},
                                   {"createdAt", static_cast<std::int64_t>(request.createdAt)},
                                   {"uid", request.uid},
                                   {"email", request.email},
                                   {"message", request.message}});
            std::printf("%s\n", line.dump().c_str());
        }
    } catch (const StorageError& error) {
        return fail(std::string("cannot read the database: ") + error.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Help and version answer before the settings are read, so a bad setting in the environment cannot
    // hide them.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(settingsHelp().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("nubo-server %s\n", NUBO_VERSION);
            return 0;
        }
    }
    // Admin commands are words among the options; take them out before the settings are read.
    bool listSupport = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--list-support-requests") {
            listSupport = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    SettingsResult read = readSettings(static_cast<int>(args.size()), args.data());
    if (!read.help.empty()) {
        std::fputs(read.help.c_str(), stdout);
        return 0;
    }
    if (!read.settings) {
        std::fprintf(stderr, "nubo-server: %s\n", read.error.c_str());
        return 2;
    }
    const Settings& settings = *read.settings;
    if (listSupport) {
        return listSupportRequests(settings);
    }
    if (!settings.githubClientId.empty() && settings.githubClientSecret.empty()) {
        return fail("a GitHub app needs its client secret: set NUBO_GITHUB_CLIENT_SECRET or "
                    "--github-client-secret-file");
    }
    raiseDescriptorLimit();
    if (localSignInEnabled(settings) && !isLoopbackHost(settings.host)) {
        return fail(
            "local sign-in lets anyone who reaches the server sign in as anyone, so it only runs on a "
            "loopback address; configure a GitHub app (--github-client-id) or listen on 127.0.0.1");
    }
    if (auto error = prepareDataDir(settings.dataDir); !error.empty()) {
        return fail(error);
    }

    Backend backend;
    try {
        backend = openBackend(settings);
    } catch (const StorageError& error) {
        return fail(std::string("cannot open the database: ") + error.what());
    }
    if (!settings.databaseUrl.empty()) {
        std::fprintf(stderr, "nubo-server: storing in %s\n", pg::redactUrl(settings.databaseUrl).c_str());
    }
    Storage* storage = backend.storage.get();
    IdentityStore* identityStore = backend.identityStore.get();
    ChangeLog& changeLog = *backend.changeLog;
    SignerResult signer;
    try {
        signer = openSigner(settings, backend);
    } catch (const StorageError& error) {
        return fail(std::string("cannot read the signing key from the database: ") + error.what());
    }
    if (!signer.signer) {
        return fail(signer.error);
    }
    // Bound before the services are made: the address it got is part of what they are made with.
    HttpServer server(settings);
    if (auto error = server.listen(); !error.empty()) {
        return fail(error);
    }
    const std::string address = server.address();
    std::vector<std::string> origins = {address, DESKTOP_ORIGIN};
    if (isLoopbackHost(settings.host)) {
        auto port = address.substr(address.rfind(':'));
        origins.push_back("http://localhost" + port);
        origins.push_back("http://127.0.0.1" + port);
    }
    origins.insert(origins.end(), settings.origins.begin(), settings.origins.end());

    // The object graph, each piece made after what it uses.
    SystemClock clock;
    LocalCalendar calendar;
    SystemIdSource ids;
    AuthService auth(*storage, *identityStore, *signer.signer, clock, ids);
    Guards guards(auth, *storage);
    RoomLanes lanes(settings.threads);
    // A server sharing a database logs the change sets the others replay, with history or without it;
    // one alone on SQLite logs only what its history needs, since every byte of the log is written twice.
    HistoryKeeping keeping = settings.historyRetentionDays > 0
                                 ? (backend.postgres ? HistoryKeeping::Keep : HistoryKeeping::HistoryOnly)
                             : backend.postgres ? HistoryKeeping::ChangesOnly
                                                : HistoryKeeping::Off;
    RoomService rooms(*storage, auth, clock, calendar, lanes.cycleEnds(), keeping);
    // Servers sharing a database hear each other's changes, removals and deletions.
    std::unique_ptr<pg::Listener> listener;
    if (backend.postgres) {
        listener = std::make_unique<pg::Listener>(
            backend.postgres->settings(),
            pg::Listener::Handlers{[&rooms](const pg::RoomNotice& notice) {
                                       switch (notice.kind) {
                                       case pg::RoomNotice::Kind::Changed:
                                           rooms.heard(notice.bucketId, notice.seq);
                                           break;
                                       case pg::RoomNotice::Kind::MemberRemoved:
                                           rooms.closeMember(notice.bucketId, notice.uid);
                                           break;
                                       case pg::RoomNotice::Kind::BucketDeleted:
                                           rooms.closeBucket(notice.bucketId);
                                           break;
                                       }
                                   },
                                   [&rooms] { rooms.heardAll(); }});
        listener->start();
    }
    UsageEvents usageEvents(settings.usageEvents, settings.dataDir + "/usage-events.jsonl");
    AccountApi accounts(settings, settings.publicUrl.empty() ? address : settings.publicUrl, *storage,
                        *identityStore, auth, guards, usageEvents, clock, ids);
    // Relative dates an assistant writes resolve in the zone the user's page reported, else the server's.
    UserCalendars userCalendars(*identityStore, calendar);
    TaskAccess taskAccess(rooms);
    AssistantTools assistantTools(*storage, taskAccess, clock, userCalendars, ids);
    McpEndpoint mcp(*storage, clock, assistantTools);
    LogPruner pruner(changeLog, clock, PRUNE_INTERVAL);
    PortabilityApi portability(settings, *storage, guards, rooms, changeLog, userCalendars, clock, ids);
    BucketDirectory directory(settings, *storage, *identityStore, guards, rooms, portability, clock, ids);

    HearingCheck hearingOthers;
    if (listener) {
        hearingOthers = [&listener] { return listener->hearing(); };
    }
    std::vector<Route> routes = {healthRoute(std::move(backend.checkDatabase), std::move(hearingOthers))};
    auto add = [&routes](std::vector<Route> part) {
        std::move(part.begin(), part.end(), std::back_inserter(routes));
    };
    add(accounts.routes());
    add(mcp.routes());
    add(portability.routes());
    add(directory.routes());
    // What no route has: an assistant's probe for OAuth, else a file of the built interface, else 404.
    RouteHandler fallback = [&settings](const RouteCall& call, const HttpReply& reply) {
        if (auto probe = oauthProbeAnswer(requestPath(call.request.target))) {
            reply(std::move(*probe));
            return;
        }
        reply(staticFileOrNotFound(settings.webDir, call.request));
    };
    Router router(guards, std::move(routes), std::move(origins), std::move(fallback));

    std::printf("nubo-server listening on %s\n", address.c_str());
    std::fflush(stdout);
    server.run(router, rooms, lanes, [&rooms, &accounts, &listener] {
        if (listener) {
            listener->stop();
        }
        // Everything numbered is committed before the process ends; nothing more is accepted.
        rooms.stop();
        accounts.stop();
        std::fprintf(stderr, "nubo-server: stopped\n");
    });
    return 0;
}
