// nubo-server: the collaboration server. Reads its settings, opens the data folder, and serves until
// SIGINT or SIGTERM.

#include "http/api.h"
#include "http/server.h"
#include "identity/auth.h"
#include "identity/jwt.h"
#include "native/native_host.h"
#include "rooms/room_service.h"
#include "settings.h"
#include "storage/storage.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace nubo;
using namespace nubo::server;

namespace {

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

} // namespace

int main(int argc, char** argv) {
    SettingsResult read = readSettings(argc, argv);
    if (!read.help.empty()) {
        std::fputs(read.help.c_str(), stdout);
        return 0;
    }
    if (!read.settings) {
        std::fprintf(stderr, "nubo-server: %s\n", read.error.c_str());
        return 2;
    }
    const Settings& settings = *read.settings;
    raiseDescriptorLimit();
    if (localSignInEnabled(settings) && !isLoopbackHost(settings.host)) {
        return fail(
            "local sign-in lets anyone who reaches the server sign in as anyone, so it only runs on a "
            "loopback address; configure a GitHub app (--github-client-id) or listen on 127.0.0.1");
    }
    if (auto error = prepareDataDir(settings.dataDir); !error.empty()) {
        return fail(error);
    }

    std::unique_ptr<Storage> storage;
    try {
        storage = openSqliteStorage(settings.dataDir + "/nubo.db");
    } catch (const StorageError& error) {
        return fail(std::string("cannot open the database: ") + error.what());
    }
    SignerResult signer = JwtSigner::loadOrCreate(settings.dataDir + "/signing-key.pem");
    if (!signer.signer) {
        return fail(signer.error);
    }

    SystemClock clock;
    LocalCalendar calendar;
    SystemIdSource ids;
    AuthService auth(*storage, *signer.signer, clock, ids);
    Api api(settings, *storage, auth, clock, ids, {});
    RoomService rooms(*storage, auth, clock, calendar);
    api.setRoomHub(&rooms);

    HttpServer server(settings, api, &rooms);
    if (auto error = server.listen(); !error.empty()) {
        return fail(error);
    }
    std::string address = server.address();
    std::vector<std::string> origins = {address, DESKTOP_ORIGIN};
    if (isLoopbackHost(settings.host)) {
        auto port = address.substr(address.rfind(':'));
        origins.push_back("http://localhost" + port);
        origins.push_back("http://127.0.0.1" + port);
    }
    origins.insert(origins.end(), settings.origins.begin(), settings.origins.end());
    api.setAllowedOrigins(origins);

    std::printf("nubo-server listening on %s\n", address.c_str());
    std::fflush(stdout);
    server.run([&rooms] {
        // Everything numbered is committed before the process ends; nothing more is accepted.
        rooms.stop();
        std::fprintf(stderr, "nubo-server: stopped\n");
    });
    return 0;
}
