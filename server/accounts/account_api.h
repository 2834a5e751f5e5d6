#pragma once

// The account services over HTTP: browser sign-in (GitHub, or the local page of a single machine) ending
// in a one-time code in the URL fragment, token exchange, refresh and sign-out, the desktop hand-off,
// the signed-in user, profiles and the login index, public profiles, remote flags, support requests and
// usage events. Names and logins are only ever written from an identity the server verified itself.

#include "core/host.h"
#include "http/guards.h"
#include "http/request.h"
#include "http/router.h"
#include "identity/auth.h"
#include "identity/github.h"
#include "identity/sign_in_flows.h"
#include "identity/usage_events.h"
#include "settings.h"
#include "storage/identity_store.h"
#include "storage/storage.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nubo::server {

/// How long a desktop hand-off token stays good.
inline constexpr TimeMs DESKTOP_TOKEN_LIFETIME_MS = 5 * 60 * 1000;
/// Limits on a support request.
inline constexpr std::size_t MAX_SUPPORT_MESSAGE = 10000;
inline constexpr std::size_t MAX_SUPPORT_EMAIL = 254;
/// Support requests anyone may send, so each sender (an address, or a signed-in user) gets this many per
/// window before being asked to wait.
inline constexpr int SUPPORT_RATE_LIMIT = 5;
inline constexpr TimeMs SUPPORT_RATE_WINDOW_MS = 10 * 60 * 1000;

class AccountApi {
public:
    /// `publicUrl` is the address GitHub sends the browser back to.
    AccountApi(const Settings& settings, std::string publicUrl, Storage& storage, IdentityStore& store,
               AuthService& auth, const Guards& guards, UsageEvents& events, const Clock& clock,
               IdSource& ids);
    /// Stops as stop() does.
    ~AccountApi();
    AccountApi(const AccountApi&) = delete;
    AccountApi& operator=(const AccountApi&) = delete;

    /// Finishes the sign-ins still talking to GitHub; call it while their answers can still be delivered.
    void stop();

    /// The account services' routes.
    std::vector<Route> routes();

private:
    using Query = std::map<std::string, std::string>;

    bool gitHubConfigured() const { return !app_.clientId.empty(); }

    HttpResponse startSignIn(const Query& query);
    HttpResponse localPage(const HttpRequest& request, const Query& query);
    HttpResponse localJson(const HttpRequest& request);
    HttpResponse localForm(const HttpRequest& request);
    void gitHubCallback(const Query& query, const HttpReply& reply);
    HttpResponse exchange(const HttpRequest& request);
    HttpResponse refresh(const HttpRequest& request);
    HttpResponse signOut(const HttpRequest& request);
    HttpResponse mintDesktopToken(const Caller& caller);
    HttpResponse desktopSignIn(const HttpRequest& request);
    HttpResponse me(const Caller& caller);
    HttpResponse readProfile(const Caller& caller);
    HttpResponse updateProfile(const Caller& caller, const HttpRequest& request);
    HttpResponse lookUpLogin(const std::string& login);
    HttpResponse indexOwnLogin(const Caller& caller, const std::string& login, const HttpRequest& request);
    HttpResponse loginOfUid(const std::string& uid);
    HttpResponse publicProfile(const std::string& uid);
    HttpResponse flags() const;
    HttpResponse support(const HttpRequest& request);
    /// Counts one support request for `sender`; when the window is full, the seconds until it has room.
    std::optional<std::int64_t> takeSupportAllowance(const std::string& sender);
    HttpResponse usageEvent(const Caller& caller, const HttpRequest& request);

    /// Records what a provider verified: profile details and the login index (dropping a changed login).
    void recordVerifiedLogin(const std::string& uid, const std::string& login, ProfileRecord details);
    /// Sends the browser back to the page with a one-time code for `uid` in the fragment.
    HttpResponse finishBrowserSignIn(const std::string& uid, const std::string& returnPath);
    /// Runs `job` on the one background thread, in order; a job that throws answers `onFailure`.
    void runInBackground(std::function<void()> job, HttpReply onFailure);
    void work();

    const Settings& settings_;
    Storage& storage_;
    IdentityStore& store_;
    AuthService& auth_;
    const Guards& guards_;
    UsageEvents& events_;
    const Clock& clock_;
    IdSource& ids_;
    GitHubApp app_;
    std::string publicUrl_;
    SignInFlows flows_;

    struct Job {
        std::function<void()> run;
        HttpReply onFailure;
    };
    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_; ///< started by the first job
};

/// `text` when it is a path on this origin (so a redirect to it stays here), else "/app".
std::string safeReturnPath(const std::string& text);

} // namespace nubo::server
