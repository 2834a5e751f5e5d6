/*
 * Drives the server's part of the GitHub OAuth web flow. gitHubAuthorizeAddress builds the address
 * the browser is sent to. gitHubUserForCode makes two blocking sendRequest calls in order: it
 * first posts the code and PKCE verifier for an access token, then reads /user with that token.
 * Each failure along the way becomes an empty user with an error text, so the caller only inspects
 * GitHubUserResult.
 */
#include "identity/github.h"

#include "base/json.h"
#include "identity/auth.h"
#include "identity/http_client.h"

#include <cmath>

namespace nubo::server {

namespace {

// A member counts only when it is a non-empty string; absent, numeric or empty values all read as
// missing, so an empty "error" is not treated as a refusal.
std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    const Json* value = object.find(key);
    if (!value || !value->isString() || value->asString().empty()) {
        return std::nullopt;
    }
    return value->asString();
}

} // namespace

std::string gitHubAuthorizeAddress(const GitHubApp& app, const std::string& redirectUri,
                                   const std::string& state, const std::string& codeChallenge) {
    // Keeps a query already present in the configured address: an authorizeUrl that contains '?'
    // gets its parameters after '&'.
    std::string separator = app.authorizeUrl.find('?') == std::string::npos ? "?" : "&";
    return app.authorizeUrl + separator + "client_id=" + percentEncode(app.clientId) +
           "&redirect_uri=" + percentEncode(redirectUri) + "&state=" + percentEncode(state) +
           "&code_challenge=" + percentEncode(codeChallenge) +
           "&code_challenge_method=S256&allow_signup=true";
}

GitHubUserResult gitHubUserForCode(const GitHubApp& app, const std::string& code,
                                   const std::string& redirectUri, const std::string& codeVerifier) {
    OutgoingRequest exchange;
    exchange.method = "POST";
    exchange.url = app.tokenUrl;
    exchange.headers = {{"Accept", "application/json"},
                        {"Content-Type", "application/x-www-form-urlencoded"},
                        {"User-Agent", "nubo-server"}};
    exchange.body = "client_id=" + percentEncode(app.clientId) +
                    "&client_secret=" + percentEncode(app.clientSecret) + "&code=" + percentEncode(code) +
                    "&redirect_uri=" + percentEncode(redirectUri) +
                    "&code_verifier=" + percentEncode(codeVerifier);
    OutgoingResponse answer = sendRequest(exchange);
    // Status 0 means no answer arrived at all, as distinct from an answer that GitHub sent.
    if (answer.status == 0) {
        return {std::nullopt, "GitHub could not be reached: " + answer.error};
    }
    auto parsed = parseJson(answer.body);
    // GitHub reports a refused code with status 200 and an "error" member, so both are checked.
    if (answer.status != 200 || !parsed || !parsed.value->isObject()) {
        return {std::nullopt,
                "GitHub refused the code exchange (status " + std::to_string(answer.status) + ")"};
    }
    if (auto error = optionalString(*parsed.value, "error")) {
        return {std::nullopt, "GitHub refused the code exchange: " + *error};
    }
    auto accessToken = optionalString(*parsed.value, "access_token");
    if (!accessToken) {
        return {std::nullopt, "GitHub's answer carried no access token"};
    }

    // The method stays GET by default, so sendRequest sends no body with this request.
    OutgoingRequest whoami;
    whoami.url = app.apiUrl + "/user";
    whoami.headers = {{"Accept", "application/vnd.github+json"},
                      {"Authorization", "Bearer " + *accessToken},
                      {"User-Agent", "nubo-server"},
                      {"X-GitHub-Api-Version", "2022-11-28"}};
    answer = sendRequest(whoami);
    if (answer.status != 200) {
        return {std::nullopt, answer.status == 0
                                  ? "GitHub could not be reached: " + answer.error
                                  : "GitHub's user API answered " + std::to_string(answer.status)};
    }
    parsed = parseJson(answer.body);
    if (!parsed || !parsed.value->isObject()) {
        return {std::nullopt, "GitHub's user API answered something that is not a user"};
    }
    const Json& user = *parsed.value;
    const Json* id = user.find("id");
    auto login = optionalString(user, "login");
    // The id must be a whole positive number because it is kept as decimal text: 12345.0 passes
    // and becomes "12345", while 0, -3 or 1.5 reject the whole answer.
    if (!id || !id->isNumber() || id->asNumber() < 1 || id->asNumber() != std::floor(id->asNumber()) ||
        !login || !isValidLogin(*login)) {
        return {std::nullopt, "GitHub's user API answered without a valid id and login"};
    }
    GitHubUser result;
    result.id = std::to_string(static_cast<std::int64_t>(id->asNumber()));
    result.login = *login;
    // Optional profile fields stay empty when GitHub omits them or sends a non-string or empty
    // value.
    result.name = optionalString(user, "name");
    result.email = optionalString(user, "email");
    result.avatarUrl = optionalString(user, "avatar_url");
    return {std::move(result), {}};
}

} // namespace nubo::server
