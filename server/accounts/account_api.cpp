/*
 * Serves the sign-in and account routes. routes() ties each method and path to a handler; the open
 * ones cover the sign-in steps, flags and support, and the rest receive the verified caller. A
 * browser sign-in runs startSignIn, then GitHub or the local form, then gitHubCallback or
 * localForm. It ends in finishBrowserSignIn's redirect, whose one-time code the page trades for
 * tokens at exchange. The GitHub code exchange runs on one worker thread fed by a mutex-guarded
 * queue; stop() ends it. Profile and login-index writes from sign-ins go through
 * recordVerifiedLogin.
 */
#include "accounts/account_api.h"

#include "base/ascii_text.h"
#include "base/markup_text.h"
#include "base/url_text.h"
#include "http/json_reply.h"
#include "identity/crypto.h"
#include "identity/http_client.h"
#include "time/zone_calendar.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace nubo::server {

namespace {

// Marks the one-time sign-in code at the end of the return address. A URL fragment stays in the
// browser and is not sent in later requests. safeReturnPath refuses '#', so this marker always
// starts the only fragment.
constexpr std::string_view FRAGMENT = "#nubo-signin=";

/// Answers that carry secrets are kept by no cache.
HttpResponse secretResponse(const Json& body) {
    HttpResponse response = jsonResponse(200, body);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// The content type is cleared because a 204 reply carries no body.
HttpResponse noContent() {
    HttpResponse response;
    response.status = 204;
    response.contentType.clear();
    return response;
}

HttpResponse redirect(const std::string& location) {
    HttpResponse response;
    response.status = 302;
    response.contentType.clear();
    // no-store keeps a redirect that may carry a one-time code out of caches.
    response.headers = {
        {"Location", location}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};
    return response;
}

/// A plain page of our own; nothing on it loads or runs anything.
HttpResponse htmlPage(int status, std::string_view title, const std::string& content) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.headers = {
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'"},
        {"Cache-Control", "no-store"},
        // Not no-referrer: browsers would then post the sign-in form with the origin "null", which the
        // cross-site check must refuse. Same-origin keeps the referrer off every other request.
        {"Referrer-Policy", "same-origin"}};
    // Only the title is escaped here; callers must escape any text of their own before putting it
    // into content.
    response.body = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                    "<title>" +
                    escapeMarkup(title) +
                    "</title><style>"
                    "body{font-family:system-ui,sans-serif;display:flex;justify-content:center;margin:0;"
                    "padding:15vh 24px}main{width:100%;max-width:380px}"
                    "label,input,button{display:block;width:100%;box-sizing:border-box;font-size:1rem}"
                    "input{margin:.4rem 0 1rem;padding:.5rem}button{padding:.6rem;cursor:pointer}"
                    ".error{color:#b00020}"
                    "</style></head><body><main>" +
                    content + "</main></body></html>\n";
    return response;
}

HttpResponse messagePage(int status, std::string_view message) {
    return htmlPage(status, "nubo sign-in",
                    "<h1>sign in</h1><p class=\"error\">" + escapeMarkup(message) +
                        "</p><p><a href=\"/app\">Back to nubo</a></p>");
}

// The return path goes into a hidden field so that it comes back with the form post, where
// localForm checks it again with safeReturnPath.
HttpResponse localSignInPage(int status, const std::string& returnPath, std::string_view error) {
    std::string content = "<h1>sign in</h1><p>Sign in on this machine with a username.</p>";
    if (!error.empty()) {
        content += "<p class=\"error\" role=\"alert\">" + escapeMarkup(error) + "</p>";
    }
    content += "<form method=\"post\" action=\"/auth/local/form\">"
               "<label for=\"username\">Username</label>"
               "<input id=\"username\" name=\"username\" autocomplete=\"username\" autofocus required "
               "maxlength=\"39\">"
               "<input type=\"hidden\" name=\"return\" value=\"" +
               escapeMarkup(returnPath) + "\"><button type=\"submit\">Continue</button></form>";
    return htmlPage(status, "Sign in to nubo", content);
}

/// A string member of a JSON body, or nothing when the body or member is missing or not a string.
std::optional<std::string> bodyString(const HttpRequest& request, std::string_view key) {
    auto body = bodyObject(request);
    const std::string* value = body ? stringField(*body, key) : nullptr;
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

Json tokenPairJson(const TokenPair& pair) {
    // The user's login is sent under the name "username".
    return Json(Json::Object{{"idToken", pair.idToken},
                             {"refreshToken", pair.refreshToken},
                             {"uid", pair.uid},
                             {"username", pair.login},
                             {"expiresIn", pair.expiresIn}});
}

// Without tokens, the status and error of the auth result are passed through as they are; with
// tokens, the reply is kept out of caches.
HttpResponse tokensOrError(const AuthResult& result) {
    if (!result.tokens) {
        return errorResponse(result.status, result.error);
    }
    return secretResponse(tokenPairJson(*result.tokens));
}

/// Standard base64 with padding: hand-off tokens are made of it on purpose, so that every link that
/// carries one has to percent-encode "+", "/" and "=" properly.
std::string base64Standard(const std::string& bytes) {
    // Four characters per started group of three bytes. For 32 bytes: (32 + 2) / 3 = 11 groups, so
    // 44 characters, ending in one "=" pad.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // Trims to the count EVP_EncodeBlock reports having written.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

} // namespace

std::string safeReturnPath(const std::string& text) {
    // "//host" and "/\host" are read by browsers as other origins; control characters could split headers.
    bool safe =
        text.size() <= 1024 && !text.empty() && text.front() == '/' &&
        (text.size() == 1 || (text[1] != '/' && text[1] != '\\')) &&
        std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }) &&
        text.find('#') == std::string::npos;
    return safe ? text : "/app";
}

// app_ gathers the GitHub app settings for the authorize and token calls, and flows_ keeps its
// pending sign-ins and codes in the identity store.
AccountApi::AccountApi(const Settings& settings, std::string publicUrl, Storage& storage,
                       IdentityStore& store, AuthService& auth, const Guards& guards, UsageEvents& events,
                       const Clock& clock, IdSource& ids)
    : settings_(settings), storage_(storage), store_(store), auth_(auth), guards_(guards), events_(events),
      clock_(clock),
      ids_(ids), app_{settings.githubClientId, settings.githubClientSecret, settings.githubAuthorizeUrl,
                      settings.githubTokenUrl, settings.githubApiUrl},
      publicUrl_(std::move(publicUrl)), flows_(store) {}

// The callback route takes the reply itself rather than going through answer, because its answer
// may come later from the worker thread. The last entry answers 404 to the /users/ paths the
// entries above do not serve.
std::vector<Route> AccountApi::routes() {
    auto query = [](const RouteCall& call) { return queryParams(call.request.target); };
    // A path part that fails percent-decoding becomes the empty string rather than an error.
    auto decoded = [](const std::string& text) { return percentDecode(text).value_or(""); };
    return {
        // Open to anyone: the steps of signing in, and the flags the signed-out page reads too.
        {"GET", "/auth/signin", Auth::None,
         answer([this, query](const RouteCall& call) { return startSignIn(query(call)); })},
        {"GET", "/auth/local", Auth::None,
         answer([this, query](const RouteCall& call) { return localPage(call.request, query(call)); })},
        {"POST", "/auth/local", Auth::None,
         answer([this](const RouteCall& call) { return localJson(call.request); })},
        {"POST", "/auth/local/form", Auth::None,
         answer([this](const RouteCall& call) { return localForm(call.request); })},
        {"GET", "/auth/github/callback", Auth::None,
         [this, query](const RouteCall& call, const HttpReply& reply) {
             gitHubCallback(query(call), reply);
         }},
        {"POST", "/auth/exchange", Auth::None,
         answer([this](const RouteCall& call) { return exchange(call.request); })},
        {"POST", "/auth/refresh", Auth::None,
         answer([this](const RouteCall& call) { return refresh(call.request); })},
        {"POST", "/auth/signout", Auth::None,
         answer([this](const RouteCall& call) { return signOut(call.request); })},
        {"POST", "/auth/desktop", Auth::None,
         answer([this](const RouteCall& call) { return desktopSignIn(call.request); })},
        {"GET", "/flags", Auth::None, answer([this](const RouteCall&) { return flags(); })},
        {"POST", "/support", Auth::None,
         answer([this](const RouteCall& call) { return support(call.request); })},

        {"POST", "/desktop-token", Auth::Required,
         answer([this](const RouteCall& call) { return mintDesktopToken(*call.caller); })},
        {"GET", "/auth/me", Auth::Required,
         answer([this](const RouteCall& call) { return me(*call.caller); })},
        {"POST", "/events", Auth::Required,
         answer([this](const RouteCall& call) { return usageEvent(*call.caller, call.request); })},
        {"GET", "/github_usernames/*", Auth::Required,
         answer([this, decoded](const RouteCall& call) { return lookUpLogin(decoded(call.param("*"))); })},
        {"PUT", "/github_usernames/*", Auth::Required, answer([this, decoded](const RouteCall& call) {
             return indexOwnLogin(*call.caller, decoded(call.param("*")), call.request);
         })},
        {"GET", "/users/me/profile", Auth::Required,
         answer([this](const RouteCall& call) { return readProfile(*call.caller); })},
        {"PATCH", "/users/me/profile", Auth::Required,
         answer([this](const RouteCall& call) { return updateProfile(*call.caller, call.request); })},
        {"GET", "/users/{uid}/login", Auth::Required,
         answer([this, decoded](const RouteCall& call) { return loginOfUid(decoded(call.param("uid"))); })},
        {"GET", "/users/{uid}/public", Auth::Required, answer([this, decoded](const RouteCall& call) {
             return publicProfile(decoded(call.param("uid")));
         })},
        {"", "/users/*", Auth::Required,
         answer([](const RouteCall&) { return errorResponse(404, "not found"); })},
    };
}

// state ties the callback to this start. verifier and challenge follow PKCE with S256: the
// challenge is the base64url SHA-256 of the verifier, and only the verifier's holder can redeem
// GitHub's code. Without a GitHub app, the browser goes to the local page, keeping the checked
// return path.
HttpResponse AccountApi::startSignIn(const Query& query) {
    auto found = query.find("return");
    std::string returnPath = safeReturnPath(found == query.end() ? std::string() : found->second);
    if (!gitHubConfigured()) {
        return redirect("/auth/local?return=" + percentEncode(returnPath));
    }
    std::string state = randomToken();
    std::string verifier = randomToken();
    std::string challenge = base64UrlEncode(sha256Bytes(verifier));
    TimeMs now = clock_.now();
    // The pending sign-in expires OAUTH_STATE_LIFETIME_MS after now.
    flows_.begin(state, {verifier, returnPath, now + OAUTH_STATE_LIFETIME_MS}, now);
    return redirect(gitHubAuthorizeAddress(app_, publicUrl_ + "/auth/github/callback", state, challenge));
}

HttpResponse AccountApi::localPage(const HttpRequest& request, const Query& query) {
    if (!localSignInEnabled(settings_)) {
        return messagePage(404, "This server signs in with GitHub.");
    }
    // Anyone who reaches this page becomes whoever they name, so only this machine may.
    if (!request.peerIsLoopback) {
        return messagePage(403, "Local sign-in is only available on this machine.");
    }
    auto found = query.find("return");
    return localSignInPage(200, safeReturnPath(found == query.end() ? std::string() : found->second), {});
}

// The JSON form of local sign-in: the same checks as the page, but the tokens come back in the
// body rather than through a redirect and code.
HttpResponse AccountApi::localJson(const HttpRequest& request) {
    if (!localSignInEnabled(settings_)) {
        return errorResponse(404, "local sign-in is off: this server signs in with GitHub");
    }
    if (!request.peerIsLoopback) {
        return errorResponse(403, "local sign-in is only available on this machine");
    }
    auto username = bodyString(request, "username");
    if (!username) {
        return errorResponse(400, "expected {\"username\": \"<login>\"}");
    }
    auto user = auth_.localUser(*username);
    if (!user) {
        return errorResponse(400, LOGIN_RULE);
    }
    // The local username counts as verified for the profile and login index, like a GitHub login.
    recordVerifiedLogin(user->uid, user->login, {});
    return secretResponse(tokenPairJson(auth_.issue(*user)));
}

// On a bad username the page is shown again with status 400, keeping the checked return path so
// that a retry lands in the same place.
HttpResponse AccountApi::localForm(const HttpRequest& request) {
    if (!localSignInEnabled(settings_)) {
        return messagePage(404, "This server signs in with GitHub.");
    }
    if (!request.peerIsLoopback) {
        return messagePage(403, "Local sign-in is only available on this machine.");
    }
    auto form = parseFormEncoded(request.body);
    std::string returnPath = safeReturnPath(form["return"]);
    auto user = auth_.localUser(form["username"]);
    if (!user) {
        return localSignInPage(400, returnPath,
                               "The username must be 1 to 39 letters, digits or single hyphens.");
    }
    recordVerifiedLogin(user->uid, user->login, {});
    return finishBrowserSignIn(user->uid, returnPath);
}

// The state is taken before the error and code are read, so even a declined sign-in uses it up. A
// second callback with the same state gets the expired-or-used page.
void AccountApi::gitHubCallback(const Query& query, const HttpReply& reply) {
    if (!gitHubConfigured()) {
        reply(messagePage(404, "This server has no GitHub app configured."));
        return;
    }
    auto field = [&query](const char* key) {
        auto found = query.find(key);
        return found == query.end() ? std::string() : found->second;
    };
    // The state ties this callback to a sign-in this server started in this browser; without it anyone
    // could make a victim's browser finish a sign-in into the attacker's account.
    auto pending = flows_.take(field("state"), clock_.now());
    if (!pending) {
        reply(messagePage(400, "This sign-in has expired or was already used. Start again from nubo."));
        return;
    }
    // Declining passes no code through, so the browser goes back without a fragment.
    if (!field("error").empty() || field("code").empty()) {
        // Declined at GitHub: back to the page, which still shows its sign-in view.
        reply(redirect(pending->returnPath));
        return;
    }
    // Asking GitHub can take seconds; it happens off the I/O threads so that rooms keep flowing.
    runInBackground(
        [this, code = field("code"), pending = *pending, reply] {
            GitHubUserResult result =
                gitHubUserForCode(app_, code, publicUrl_ + "/auth/github/callback", pending.codeVerifier);
            if (!result.user) {
                std::fprintf(stderr, "nubo-server: GitHub sign-in failed: %s\n", result.error.c_str());
                reply(messagePage(502, "GitHub sign-in failed. Please try again."));
                return;
            }
            const GitHubUser& github = *result.user;
            UserRecord user =
                storage_.findOrCreateUser("github", github.id, github.login, ids_.uuidV4(), clock_.now());
            recordVerifiedLogin(user.uid, github.login,
                                {false, {}, github.name, github.email, github.avatarUrl, {}});
            reply(finishBrowserSignIn(user.uid, pending.returnPath));
        },
        reply);
}

// The lock is released before onFailure runs, so a reply never runs under jobsMutex_. The worker
// thread starts with the first job queued.
void AccountApi::runInBackground(std::function<void()> job, HttpReply onFailure) {
    std::unique_lock lock(jobsMutex_);
    if (stopping_) {
        lock.unlock();
        onFailure(messagePage(503, "The server is stopping. Please try again shortly."));
        return;
    }
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { work(); });
    }
    jobs_.push_back({std::move(job), std::move(onFailure)});
    jobsReady_.notify_one();
}

// Waking with an empty queue happens only once stopping_ is set, so jobs queued before stop()
// still run. Each job runs outside the lock, so new jobs can be queued while one is waiting on
// GitHub.
void AccountApi::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobsMutex_);
            jobsReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A throwing job answers its own reply with 503 or 500 and does not end the worker; later
        // jobs still run.
        try {
            job.run();
        } catch (const StorageUnavailable& error) {
            std::fprintf(stderr, "nubo-server: GitHub sign-in failed: %s\n", error.what());
            job.onFailure(
                messagePage(503, "The server cannot reach its database. Please try again shortly."));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "nubo-server: GitHub sign-in failed: %s\n", error.what());
            job.onFailure(messagePage(500, "Sign-in failed on the server. Please try again."));
        }
    }
}

// Joins the worker before the members it uses go away.
AccountApi::~AccountApi() {
    stop();
}

// The flag is set under the lock so that the worker's wait cannot miss it. The join happens after
// unlocking, because the worker needs the lock to finish. A second call finds the thread not
// joinable and returns.
void AccountApi::stop() {
    {
        std::lock_guard lock(jobsMutex_);
        stopping_ = true;
        jobsReady_.notify_all();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

// The previous login is read before setDetails replaces it, so that indexLogin gets both the new
// login and the one it replaces.
void AccountApi::recordVerifiedLogin(const std::string& uid, const std::string& login,
                                     ProfileRecord details) {
    auto previous = store_.profile(uid).githubUsername;
    details.githubUsername = login;
    store_.setDetails(uid, details);
    store_.indexLogin(uid, login, previous);
}

// For the return path "/app/today", the browser is sent to "/app/today#nubo-signin=" followed by a
// fresh code for uid, which exchange redeems once.
HttpResponse AccountApi::finishBrowserSignIn(const std::string& uid, const std::string& returnPath) {
    return redirect(returnPath + std::string(FRAGMENT) + flows_.issueCode(uid, clock_.now()));
}

HttpResponse AccountApi::exchange(const HttpRequest& request) {
    auto code = bodyString(request, "code");
    if (!code) {
        return errorResponse(400, "expected {\"code\": \"…\"}");
    }
    // Redeeming uses the code up, so a second exchange of the same code gets 401.
    auto uid = flows_.redeemCode(*code, clock_.now());
    if (!uid) {
        return errorResponse(401, "this sign-in code is unknown, expired or already used");
    }
    return tokensOrError(auth_.issueFor(*uid));
}

HttpResponse AccountApi::refresh(const HttpRequest& request) {
    auto token = bodyString(request, "refreshToken");
    if (!token) {
        return errorResponse(400, "expected {\"refreshToken\": \"…\"}");
    }
    return tokensOrError(auth_.refresh(*token));
}

// Refresh tokens are looked up by their SHA-256 hex. An empty token or one over 256 bytes skips
// the store, but every well-formed request gets the same 204.
HttpResponse AccountApi::signOut(const HttpRequest& request) {
    auto token = bodyString(request, "refreshToken");
    if (!token) {
        return errorResponse(400, "expected {\"refreshToken\": \"…\"}");
    }
    // The same answer whether or not the token was known, so it tells nothing about tokens.
    if (!token->empty() && token->size() <= 256) {
        store_.revokeSession(sha256Hex(*token), clock_.now());
    }
    return noContent();
}

// 32 random bytes make a 44-character token. Only its hash is stored, with an expiry of
// DESKTOP_TOKEN_LIFETIME_MS, so the raw token exists only in this one no-store reply.
HttpResponse AccountApi::mintDesktopToken(const Caller& caller) {
    std::string token = base64Standard(randomBytes(32));
    store_.createDesktopToken(sha256Hex(token), caller.uid, clock_.now() + DESKTOP_TOKEN_LIFETIME_MS);
    return secretResponse(Json(Json::Object{{"token", token}}));
}

HttpResponse AccountApi::desktopSignIn(const HttpRequest& request) {
    auto token = bodyString(request, "token");
    if (!token) {
        return errorResponse(400, "expected {\"token\": \"…\"}");
    }
    // Spending uses the hand-off token up; the same token sent again gets 401.
    auto uid = store_.spendDesktopToken(sha256Hex(*token), clock_.now());
    if (!uid) {
        return errorResponse(401, "this hand-off token is unknown, expired or already used");
    }
    return tokensOrError(auth_.issueFor(*uid));
}

HttpResponse AccountApi::me(const Caller& caller) {
    auto user = storage_.findUser(caller.uid);
    // A valid token whose user record is gone answers 401 rather than 404.
    if (!user) {
        return errorResponse(401, "this account no longer exists");
    }
    ProfileRecord profile = store_.profile(caller.uid);
    Json body(Json::Object{{"uid", user->uid}, {"login", user->login}});
    // Profile fields that are absent are left out of the body rather than sent as null.
    if (profile.name) {
        body.set("name", *profile.name);
    }
    if (profile.email) {
        body.set("email", *profile.email);
    }
    if (profile.avatarUrl) {
        body.set("avatarUrl", *profile.avatarUrl);
    }
    return jsonResponse(200, body);
}

HttpResponse AccountApi::readProfile(const Caller& caller) {
    ProfileRecord profile = store_.profile(caller.uid);
    Json body(
        Json::Object{{"onboarded", profile.onboarded}, {"githubUsername", Json(profile.githubUsername)}});
    if (profile.timeZone) {
        body.set("timeZone", *profile.timeZone);
    }
    return jsonResponse(200, body);
}

// Every key is checked before anything is written, so a body with one bad key changes nothing.
// {"onboarded": true, "name": "x"} gets 400 and is not marked onboarded. onboarded is accepted
// only as true, and {} answers 204 with no change.
HttpResponse AccountApi::updateProfile(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    if (!body) {
        return errorResponse(400, "body must be a JSON object");
    }
    // The login in a profile comes from the verified sign-in only; the page may mark onboarding and report
    // the user's time zone, no more.
    for (const auto& [key, value] : body->asObject()) {
        if (key == "onboarded" && value.isBool() && value.asBool()) {
            continue;
        }
        if (key == "timeZone" && value.isString() && isKnownTimeZone(value.asString())) {
            continue;
        }
        return errorResponse(400, key == "timeZone" ? "timeZone must be a known IANA time zone name"
                                                    : "only onboarded (true) and timeZone can be set");
    }
    if (body->find("onboarded")) {
        store_.setOnboarded(caller.uid);
    }
    if (const Json* zone = body->find("timeZone")) {
        store_.setTimeZone(caller.uid, zone->asString());
    }
    return noContent();
}

HttpResponse AccountApi::lookUpLogin(const std::string& login) {
    // A malformed login gets the same 404 as an unknown one, without a store lookup.
    auto entry = isValidLogin(login) ? store_.findLogin(login) : std::nullopt;
    if (!entry) {
        return errorResponse(404, "no user with this login");
    }
    return jsonResponse(200, Json(Json::Object{{"uid", entry->uid}, {"username", entry->username}}));
}

// Logins are compared without case: a user whose login is "Ana" may send "ana" in the path. The
// index then gets the stored login "Ana", not the path text.
HttpResponse AccountApi::indexOwnLogin(const Caller& caller, const std::string& login,
                                       const HttpRequest& request) {
    auto user = storage_.findUser(caller.uid);
    if (!user) {
        return errorResponse(401, "this account no longer exists");
    }
    // Only the caller's own verified login may point at the caller: anything else would let one user
    // take over another's name in invites and member lists.
    auto body = request.body.empty() ? std::optional<Json>(Json::object()) : bodyObject(request);
    const std::string* uid = body ? stringField(*body, "uid") : nullptr;
    const std::string* username = body ? stringField(*body, "username") : nullptr;
    if (asciiLower(login) != asciiLower(user->login) || (uid && *uid != caller.uid) ||
        (username && asciiLower(*username) != asciiLower(user->login))) {
        return errorResponse(403, "only your own verified login can be indexed");
    }
    // The current profile is passed back in, so recordVerifiedLogin keeps the stored details and
    // sets only the login.
    recordVerifiedLogin(caller.uid, user->login, store_.profile(caller.uid));
    return noContent();
}

HttpResponse AccountApi::loginOfUid(const std::string& uid) {
    auto login = store_.loginOfUid(uid);
    if (!login) {
        return errorResponse(404, "no login for this user");
    }
    return jsonResponse(200, Json(Json::Object{{"username", *login}}));
}

// Unlike me(), the public profile leaves out the email.
HttpResponse AccountApi::publicProfile(const std::string& uid) {
    auto user = storage_.findUser(uid);
    if (!user) {
        return errorResponse(404, "no such user");
    }
    ProfileRecord profile = store_.profile(uid);
    Json body(Json::Object{{"login", user->login}});
    if (profile.name) {
        body.set("name", *profile.name);
    }
    if (profile.avatarUrl) {
        body.set("avatarUrl", *profile.avatarUrl);
    }
    return jsonResponse(200, body);
}

// Each configured flag is copied as it is. usageEvents is added only when events are kept, and is
// absent rather than false otherwise.
HttpResponse AccountApi::flags() const {
    Json body = Json::object();
    for (const auto& [name, value] : settings_.flags) {
        body.set(name, value);
    }
    // Pages send usage events only when this says the server keeps them.
    if (events_.enabled()) {
        body.set("usageEvents", true);
    }
    return jsonResponse(200, body);
}

HttpResponse AccountApi::support(const HttpRequest& request) {
    // Signed-out users may ask for help too; a token that is sent must be good.
    std::string uid;
    // A request with a bad token gets sign-in-required instead of falling back to an anonymous
    // request.
    if (!request.authorization.empty()) {
        auto caller = guards_.requireCaller(request);
        if (!caller) {
            return signInRequired();
        }
        uid = caller->uid;
    }
    auto body = bodyObject(request);
    const std::string* message = body ? stringField(*body, "message") : nullptr;
    const Json* email = body ? body->find("email") : nullptr;
    if (!message || message->empty() || message->size() > MAX_SUPPORT_MESSAGE) {
        return errorResponse(400, "message must be a text of 1 to 10000 bytes");
    }
    // A null email counts as no email; any other non-string is refused.
    if (email && !email->isNull() && (!email->isString() || email->asString().size() > MAX_SUPPORT_EMAIL)) {
        return errorResponse(400, "email must be a text of at most 254 bytes");
    }
    // Refused before anything is kept: what is stored is what a flood would cost.
    if (auto wait = takeSupportAllowance(uid.empty() ? "address " + request.peerAddress : "user " + uid)) {
        HttpResponse response = errorResponse(429, "too many support requests; try again later");
        response.headers.emplace_back("Retry-After", std::to_string(*wait));
        return response;
    }
    SupportRequest stored;
    // The id handed back is "NUBO-" and ten random alphanumerics, uppercased by the transform
    // below.
    stored.ticketId = "NUBO-" + randomAlphanumeric(10);
    std::transform(stored.ticketId.begin(), stored.ticketId.end(), stored.ticketId.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    stored.uid = uid;
    stored.email = email && email->isString() ? email->asString() : std::string();
    stored.message = *message;
    stored.createdAt = clock_.now();
    store_.addSupportRequest(stored);
    return jsonResponse(200, Json(Json::Object{{"ticketId", stored.ticketId}}));
}

// Returns nothing when allowed, else the wait in whole seconds, rounded up and at least 1. retryAt
// 1500 ms after now gives (1500 + 999) / 1000 = 2. A retryAt at or before now gives 0 from the
// division and then 1.
std::optional<std::int64_t> AccountApi::takeSupportAllowance(const std::string& sender) {
    TimeMs now = clock_.now();
    Allowance allowance =
        store_.takeAllowance("support " + sender, SUPPORT_RATE_LIMIT, SUPPORT_RATE_WINDOW_MS, now);
    if (allowance.granted) {
        return std::nullopt;
    }
    return std::max<std::int64_t>(1, (allowance.retryAt - now + 999) / 1000);
}

HttpResponse AccountApi::usageEvent(const Caller& caller, const HttpRequest& request) {
    auto body = bodyObject(request);
    const std::string* name = body ? stringField(*body, "event") : nullptr;
    // properties may be absent, in which case find passes null. record refusing the name or the
    // properties also answers 400.
    if (!name || !events_.record(caller.uid, *name, body->find("properties"), clock_.now())) {
        return errorResponse(400, "expected {\"event\": \"<lower_snake_name>\", \"properties\": {…}}");
    }
    return noContent();
}

} // namespace nubo::server
