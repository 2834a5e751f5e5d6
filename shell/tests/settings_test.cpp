/*
 * Tests command-line and environment parsing: strict origin reading, a server flag taking
 * precedence over NUBO_SERVER and the built-in default, local sign-in names, loopback detection,
 * named argument errors and deep-link collection. parseSettings reads the environment only through
 * the function passed to it. That lets fakeGetEnv and its map stand in for the real environment.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <map>

namespace nubo::shell {
namespace {

// This map is shared by every test in this file. Tests fill it before parsing and empty it again
// afterwards.
std::map<std::string, std::string> fakeEnvironment;

std::optional<std::string> fakeGetEnv(const char* name) {
    auto it = fakeEnvironment.find(name);
    // A missing name gives nullopt, which is distinct from a variable set to the empty string.
    return it == fakeEnvironment.end() ? std::nullopt : std::optional(it->second);
}

TEST(SettingsTest, OriginsAreReadStrictly) {
    const struct {
        std::string_view url;
        std::optional<std::string_view> origin;
    } cases[] = {
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"HTTPS://Sync.Example.com/api?x=1", "https://sync.example.com"},
        {"http://[::1]:8787/", "http://[::1]:8787"},
        {"http://localhost", "http://localhost"},
        // Anything that could add a source or a directive to the security header is refused.
        {"http://x; script-src *", std::nullopt},
        {"http://x 'unsafe-eval'", std::nullopt},
        {"http://user@host", std::nullopt},
        {"ftp://host", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"http://", std::nullopt},
        {"http://host:", std::nullopt},
        {"http://host:80a", std::nullopt},
        {"http://[::1", std::nullopt},
    };
    // The accepted cases show the canonical text: scheme and host are lower-cased, path and query
    // are dropped, and an IPv6 literal keeps its brackets and port. ASSERT stops at a case whose
    // acceptance differs, because the text comparison would then be meaningless.
    for (const auto& c : cases) {
        std::optional<Origin> origin = parseOrigin(c.url);
        ASSERT_EQ(origin.has_value(), c.origin.has_value()) << c.url;
        if (origin) {
            EXPECT_EQ(origin->text(), *c.origin) << c.url;
        }
    }
}

TEST(SettingsTest, FlagOverridesEnvironmentOverridesDefault) {
    fakeEnvironment = {};
    SettingsResult plain = parseSettings({"nubo"}, fakeGetEnv);
    ASSERT_TRUE(plain.settings);
    EXPECT_EQ(plain.settings->server.text(), "http://127.0.0.1:8787");
    EXPECT_EQ(plain.settings->webOrigin.text(), "http://127.0.0.1:8787");
    EXPECT_FALSE(plain.settings->dev);
    EXPECT_FALSE(plain.settings->serverChosen) << "the default is no choice: the app may start its own";

    // With only NUBO_SERVER set, the server already counts as chosen.
    fakeEnvironment = {{"NUBO_SERVER", "https://env.example"}};
    EXPECT_EQ(parseSettings({"nubo"}, fakeGetEnv).settings->server.text(), "https://env.example");
    EXPECT_TRUE(parseSettings({"nubo"}, fakeGetEnv).settings->serverChosen);
    // NUBO_SERVER is still set here, so this checks that the flag wins over it.
    SettingsResult flagged =
        parseSettings({"nubo", "--server", "http://flag.example:9", "--dev"}, fakeGetEnv);
    ASSERT_TRUE(flagged.settings);
    EXPECT_EQ(flagged.settings->server.text(), "http://flag.example:9");
    EXPECT_TRUE(flagged.settings->dev);
    EXPECT_TRUE(flagged.settings->serverChosen);
    EXPECT_EQ(parseSettings({"nubo", "--server=http://eq.example"}, fakeGetEnv).settings->server.text(),
              "http://eq.example");
    fakeEnvironment = {};
}

TEST(SettingsTest, LocalSignInNamesAndAddresses) {
    // Expected logins: runs of '.', '_' or '-' collapse to one hyphen, leading and trailing ones
    // are trimmed, and non-ASCII letters are dropped. The result is cut to 39 characters, and an
    // empty result becomes "me".
    const std::pair<std::string, std::string> logins[] = {{"alice", "alice"},
                                                          {"first.last", "first-last"},
                                                          {"_svc__x_", "svc-x"},
                                                          {"", "me"},
                                                          {"___", "me"},
                                                          {"Zoë", "Zo"},
                                                          {std::string(50, 'a'), std::string(39, 'a')},
                                                          {"a--b", "a-b"}};
    for (const auto& [name, login] : logins) {
        EXPECT_EQ(loginFromUserName(name), login) << name;
    }
    // Loopback means any 127.x address, localhost or [::1], judged on the whole host, so
    // 127.example.org and localhost.evil do not count.
    const std::pair<std::string_view, bool> hosts[] = {
        {"http://127.0.0.1:8787", true},   {"http://127.1.2.3", true},
        {"http://localhost:9", true},      {"http://[::1]:8787", true},
        {"http://127.example.org", false}, {"https://sync.example.org", false},
        {"http://[::2]:1", false},         {"http://localhost.evil", false}};
    for (const auto& [url, loopback] : hosts) {
        EXPECT_EQ(isLoopback(*parseOrigin(url)), loopback) << url;
    }
}

TEST(SettingsTest, BadArgumentsAreNamed) {
    // The rejected environment value must appear in the error text.
    fakeEnvironment = {{"NUBO_SERVER", "http://a b"}};
    SettingsResult badEnv = parseSettings({"nubo"}, fakeGetEnv);
    EXPECT_FALSE(badEnv.settings);
    EXPECT_NE(badEnv.error.find("http://a b"), std::string::npos);
    fakeEnvironment = {};
    EXPECT_EQ(parseSettings({"nubo", "--server"}, fakeGetEnv).error, "--server needs a URL");
    EXPECT_EQ(parseSettings({"nubo", "--frobnicate"}, fakeGetEnv).error, "unknown option --frobnicate");
}

TEST(SettingsTest, DeepLinksAreTheSchemesArguments) {
    // Only arguments after the executable whose scheme is nubo, in any letter case, are kept, in
    // their original spelling and order.
    SettingsResult result = parseSettings(
        {"nubo", "nubo://auth?token=a%2Bb", "https://elsewhere", "NUBO://AUTH?token=c"}, fakeGetEnv);
    ASSERT_TRUE(result.settings);
    EXPECT_EQ(result.settings->deepLinks,
              (std::vector<std::string>{"nubo://auth?token=a%2Bb", "NUBO://AUTH?token=c"}));
    // The executable's own path never counts, whatever it is called.
    EXPECT_TRUE(parseSettings({"nubo:odd-name"}, fakeGetEnv).settings->deepLinks.empty());
}

} // namespace
} // namespace nubo::shell
