// The lifetimes of the sign-in secrets, on a clock moved by hand: a hand-off token lasts five minutes,
// a browser's one-time code a minute, and a pending GitHub sign-in ten minutes.

#include "accounts/account_api.h"
#include "http/router.h"
#include "storage/storage.h"
#include "tests/fakes.h"
#include "tests/test_database.h"

#include <gtest/gtest.h>

namespace nubo::server {
namespace {

class IdentityExpiryTest : public ::testing::TestWithParam<Backend> {
protected:
    // The order matters: the auth service holds references to the storage, identity store, signer,
    // fake clock and id source, and the guards need both the auth service and the storage, so each
    // must exist before the next is built.
    void SetUp() override {
        SKIP_WITHOUT(database_);
        storage_ = database_.openStorage();
        store_ = database_.openIdentityStore();
        signer_ = JwtSigner::loadOrCreate(database_.folder().file("key.pem")).signer;
        auth_ = std::make_unique<AuthService>(*storage_, *store_, *signer_, clock_, ids_);
        guards_ = std::make_unique<Guards>(*auth_, *storage_);
    }

    /// The account services behind a router of their routes alone, as the server serves them.
    struct Served {
        // The router gets only the account routes, and its last handler fails the test, so a
        // request that matches no account route shows up as a failure.
        Served(IdentityExpiryTest& test, const Settings& settings)
            : accounts(settings, "http://127.0.0.1:9", *test.storage_, *test.store_, *test.auth_,
                       *test.guards_, test.events_, test.clock_, test.ids_),
              router(*test.guards_, accounts.routes(), {},
                     [](const RouteCall&, const HttpReply&) { ADD_FAILURE() << "no route"; }) {}
        AccountApi accounts;
        Router router;
    };

    std::unique_ptr<Served> makeApi(const Settings& settings) {
        return std::make_unique<Served>(*this, settings);
    }

    // The request is always marked as coming from loopback, and an Authorization header is set
    // only when a bearer token is given. The result is whatever the callback stored before handle
    // returned, or a default response if it was never called.
    static HttpResponse send(Served& api, std::string method, std::string target, std::string body = {},
                             const std::string& bearer = {}) {
        HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.body = std::move(body);
        request.peerIsLoopback = true;
        if (!bearer.empty()) {
            request.authorization = "Bearer " + bearer;
        }
        HttpResponse answer;
        api.router.handle(request, [&answer](HttpResponse response) { answer = std::move(response); });
        return answer;
    }

    // The header name must match exactly, case included. The first match wins, and an empty string
    // means the header is missing.
    static std::string header(const HttpResponse& response, const std::string& name) {
        for (const auto& [key, value] : response.headers) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }

    // An empty string covers every failure: a body that is not JSON, a missing key, or a value
    // that is not a string.
    static std::string field(const HttpResponse& response, std::string_view key) {
        auto parsed = parseJson(response.body);
        const Json* value = parsed ? parsed.value->find(key) : nullptr;
        return value && value->isString() ? value->asString() : std::string();
    }

    TestDatabase database_{GetParam(), "nubo-identity"}; // outlives everything opened on it
    testing::FakeClock clock_;
    testing::SequentialIdSource ids_;
    UsageEvents events_{false, {}};
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<IdentityStore> store_;
    std::unique_ptr<JwtSigner> signer_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<Guards> guards_;
};

TEST_P(IdentityExpiryTest, DesktopTokenLastsFiveMinutes) {
    Settings settings;
    auto made = makeApi(settings);
    Served& api = *made;
    std::string idToken = field(send(api, "POST", "/auth/local", R"({"username":"desk"})"), "idToken");
    ASSERT_FALSE(idToken.empty());
    // Both tokens are issued at the same fake instant, so they expire together. A separate token
    // for each exchange means the second result depends only on age. With lifetime L, advancing
    // L-1 gives an age below L and a 200; one more millisecond gives age L and a 401, so a token
    // is refused from exactly L onwards.
    std::string early = field(send(api, "POST", "/desktop-token", {}, idToken), "token");
    std::string late = field(send(api, "POST", "/desktop-token", {}, idToken), "token");
    auto exchange = [&](const std::string& token) {
        return send(api, "POST", "/auth/desktop", Json(Json::Object{{"token", token}}).dump()).status;
    };
    clock_.advance(DESKTOP_TOKEN_LIFETIME_MS - 1);
    EXPECT_EQ(exchange(early), 200);
    clock_.advance(1);
    EXPECT_EQ(exchange(late), 401);
}

TEST_P(IdentityExpiryTest, SignInCodeLastsOneMinute) {
    Settings settings;
    auto made = makeApi(settings);
    Served& api = *made;
    auto codeOf = [&] {
        std::string location =
            header(send(api, "POST", "/auth/local/form", "username=coder&return=%2Fapp"), "Location");
        // The code is taken as everything after the first '=' in the redirect Location.
        return location.substr(location.find('=') + 1);
    };
    auto exchange = [&](const std::string& code) {
        return send(api, "POST", "/auth/exchange", Json(Json::Object{{"code", code}}).dump()).status;
    };
    // Both codes come from the same fake instant. The same L-1 then L trace as the desktop token
    // shows the code still accepted one millisecond before its lifetime ends and refused exactly
    // at it.
    std::string early = codeOf();
    std::string late = codeOf();
    clock_.advance(SIGN_IN_CODE_LIFETIME_MS - 1);
    EXPECT_EQ(exchange(early), 200);
    clock_.advance(1);
    EXPECT_EQ(exchange(late), 401);
}

TEST_P(IdentityExpiryTest, PendingGitHubSignInLastsTenMinutes) {
    Settings settings;
    settings.githubClientId = "Iv1.test";
    settings.githubClientSecret = "secret";
    settings.githubAuthorizeUrl = "http://127.0.0.1:9/authorize";
    auto made = makeApi(settings);
    Served& api = *made;
    std::string location = header(send(api, "GET", "/auth/signin?return=%2Fapp"), "Location");
    // The 7 is the length of "&state=". If no '&' follows, find returns npos, and substr clamps
    // the overlong count to take the rest of the string.
    auto stateAt = location.find("&state=") + 7;
    std::string state = location.substr(stateAt, location.find('&', stateAt) - stateAt);
    // The clock moves by exactly the lifetime in one step, so the callback arrives at the first
    // refused age.
    clock_.advance(OAUTH_STATE_LIFETIME_MS);
    // Past its lifetime the state is refused before GitHub would be asked anything.
    EXPECT_EQ(send(api, "GET", "/auth/github/callback?code=c&state=" + state).status, 400);
}

// Each test runs once per backend in BOTH_BACKENDS, and backendName names each run.
INSTANTIATE_TEST_SUITE_P(Backends, IdentityExpiryTest, BOTH_BACKENDS, backendName);

} // namespace
} // namespace nubo::server
