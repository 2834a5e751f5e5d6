#pragma once

// GitHub's side of the OAuth web flow: the authorize address the browser is sent to, the exchange of the
// returned code (with the PKCE verifier) for an access token, and the user API that says who signed in.
// Addresses are settings so that tests can put a fake on loopback in GitHub's place.

#include <optional>
#include <string>

namespace nubo::server {

struct GitHubApp {
    std::string clientId;
    std::string clientSecret;
    std::string authorizeUrl;
    std::string tokenUrl;
    std::string apiUrl;
};

/// Who GitHub says signed in. The numeric id is the stable key; the login may change.
struct GitHubUser {
    std::string id;
    std::string login;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> avatarUrl;
};

struct GitHubUserResult {
    std::optional<GitHubUser> user;
    std::string error;
};

/// The address to send the browser to; asks for no scope beyond the public profile.
std::string gitHubAuthorizeAddress(const GitHubApp& app, const std::string& redirectUri,
                                   const std::string& state, const std::string& codeChallenge);

/// Exchanges the callback's code for an access token and reads the user it belongs to.
GitHubUserResult gitHubUserForCode(const GitHubApp& app, const std::string& code,
                                   const std::string& redirectUri, const std::string& codeVerifier);

} // namespace nubo::server
