// Any body POSTed to /mcp by a signed-in assistant: the endpoint reads it as a JSON-RPC message, checks a
// tool call's arguments and runs the tool through the live rooms against a real SQLite database holding
// two small buckets. Every request is answered exactly once, and every answer with a body is JSON-RPC.
#include "fuzz_input.h"
#include "identity/auth.h"
#include "identity/crypto.h"
#include "identity/jwt.h"
#include "mcp/endpoint.h"
#include "mcp/task_access.h"
#include "mcp/tools.h"
#include "native/native_host.h"
#include "rooms/room_service.h"
#include "storage/identity_store.h"
#include "storage/storage.h"
#include "sync/changes.h"
#include "tests/fakes.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace nubo;
using namespace nubo::server;

constexpr std::string_view TOKEN = "nubo_fuzzing-agent-token";
constexpr std::string_view UID = "00000000-0000-4000-8000-0000000000a1";
// Seeds name these, so that the fuzzer starts from calls that reach past the look-ups.
constexpr std::string_view BUCKET = "00000000-0000-4000-8000-0000000000b1";
constexpr std::string_view OTHER_BUCKET = "00000000-0000-4000-8000-0000000000b2";

TaskList fixtureTasks() {
    auto task = [](std::string id, std::string title, int depth, double pos,
                   std::optional<std::string> parent) {
        Task made;
        made.id = std::move(id);
        made.title = std::move(title);
        made.depth = depth;
        made.pos = pos;
        made.parentId = std::move(parent);
        made.status = Status::Todo;
        made.createdAt = 1;
        made.updatedAt = 1;
        return makeTask(std::move(made));
    };
    return {task("00000000-0000-4000-8000-000000000001", "Launch #release !high", 0, 1000, std::nullopt),
            task("00000000-0000-4000-8000-000000000002", "Build @ada /10-03-2025", 1, 1500,
                 "00000000-0000-4000-8000-000000000001"),
            task("00000000-0000-4000-8000-000000000003", "Write notes #docs", 0, 2000, std::nullopt)};
}

/// A folder of this process's own, memory-backed where the system has one (every change is committed
/// durably), removed when the run ends.
class ScratchFolder {
public:
    ScratchFolder() {
        std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        path_ = base / ("nubo-mcp-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

/// The database and everything the endpoint needs, made once; each input starts from the same buckets.
class Fixture {
public:
    Fixture() {
        storage_ = openSqliteStorage(folder_.file("nubo.db"));
        identity_ = openSqliteIdentityStore(folder_.file("nubo.db"));
        signer_ = std::move(JwtSigner::loadOrCreate(folder_.file("signing-key.pem")).signer);
        storage_->findOrCreateUser("local", "linus", "linus", std::string(UID), 1);
        storage_->createBucket({std::string(BUCKET), "work", std::string(UID), 1}, "linus");
        storage_->createBucket({std::string(OTHER_BUCKET), "home", std::string(UID), 1}, "linus");
        storage_->setAgentToken(std::string(UID), sha256Hex(TOKEN), 1);

        auth_ = std::make_unique<AuthService>(*storage_, *identity_, *signer_, clock_, ids_);
        // One lane, turned by hand after each input: commits and their follow-ups run on this thread.
        std::vector<Committer::Post> lanes = {
            [this](std::function<void()> task) { loop_.push_back(std::move(task)); }};
        rooms_ = std::make_unique<RoomService>(*storage_, *auth_, clock_, calendar_, std::move(lanes));
        calendars_ = std::make_unique<UserCalendars>(*identity_, calendar_);
        access_ = std::make_unique<TaskAccess>(*rooms_);
        tools_ = std::make_unique<AssistantTools>(*storage_, *access_, clock_, *calendars_, ids_);
        endpoint_ = std::make_unique<McpEndpoint>(*storage_, clock_, *tools_);
        reset();
    }

    static Fixture& instance() {
        static Fixture fixture;
        return fixture;
    }

    /// Puts both buckets back as the fixture has them, through the rooms that hold them.
    void reset() {
        for (std::string_view bucket : {BUCKET, OTHER_BUCKET}) {
            rooms_->editTasks(
                std::string(bucket),
                [this](const TaskList& now) {
                    return RoomEditResult{computeChanges(now, fixture_), {}};
                },
                [](const std::string& error) { NUBO_FUZZ_CHECK(error.empty()); });
        }
        turn();
    }

    /// Runs what the lane was handed, and what that hands it in turn.
    void turn() {
        while (!loop_.empty()) {
            for (auto& task : std::exchange(loop_, {})) {
                task();
            }
        }
    }

    McpEndpoint& endpoint() { return *endpoint_; }

private:
    ScratchFolder folder_; // first made, last gone
    testing::FakeClock clock_;
    testing::SequentialIdSource ids_;
    LocalCalendar calendar_;
    TaskList fixture_ = fixtureTasks();
    std::vector<std::function<void()>> loop_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<IdentityStore> identity_;
    std::unique_ptr<JwtSigner> signer_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<RoomService> rooms_;
    std::unique_ptr<UserCalendars> calendars_;
    std::unique_ptr<TaskAccess> access_;
    std::unique_ptr<AssistantTools> tools_;
    std::unique_ptr<McpEndpoint> endpoint_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MAX_REQUEST_BODY) {
        return -1; // the transport refuses it before the endpoint sees it
    }
    Fixture& fixture = Fixture::instance();
    HttpRequest request;
    request.method = "POST";
    request.target = "/mcp";
    request.authorization = "Bearer " + std::string(TOKEN);
    request.accept = "application/json, text/event-stream";
    request.body = std::string(nubo::fuzz::text(data, size));
    int answers = 0;
    HttpResponse answer;
    fixture.endpoint().handle(request, [&](HttpResponse response) {
        ++answers;
        answer = std::move(response);
    });
    // A change is answered once it is stored, which the lane does when it is turned.
    fixture.turn();
    NUBO_FUZZ_CHECK(answers == 1);
    NUBO_FUZZ_CHECK(answer.status == 200 || answer.status == 202 || answer.status == 400);
    if (answer.status != 202) {
        auto parsed = parseJson(answer.body);
        NUBO_FUZZ_CHECK(parsed && parsed.value->isObject());
        const Json& message = *parsed.value;
        NUBO_FUZZ_CHECK((message.find("result") != nullptr) != (message.find("error") != nullptr));
    }
    fixture.reset();
    return 0;
}
