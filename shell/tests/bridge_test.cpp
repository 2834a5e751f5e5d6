/*
 * Drives the Bridge the way the page does. Each call hands it a JSON message text with "cmd" and
 * optional "args", plus the origin of the sending page. It gets back a BridgeResult holding either
 * a JSON value or an error text. The fixture wires a FakePlatform, a deep-link list, a settings
 * file and a GlobalShortcut into one Bridge. Tests set the fake's answers and then check both the
 * result and the requests the fake recorded. Everything on disk lives in a temporary folder that
 * is emptied before the test and removed after it.
 */
#include "bridge.h"

#include "fake_platform.h"

#include <gtest/gtest.h>

namespace nubo::shell {
namespace {

class BridgeTest : public ::testing::Test {
protected:
    // Points the fake platform's config at the temporary folder, which is also the parent of the
    // settings file's folder.
    BridgeTest() { platform.config = folder; }
    ~BridgeTest() override { std::filesystem::remove_all(folder); }

    // The folder name carries the process id, so separate test processes never share it. Anything
    // left by an earlier process with the same id is removed first.
    static std::filesystem::path freshFolder() {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("nubo-bridge-" + std::to_string(getpid()));
        std::filesystem::remove_all(path);
        return path;
    }

    BridgeResult call(std::string_view message, PageOrigin origin = PageOrigin::Own) {
        return bridge.call(message, origin);
    }

    // Before the settings file below, which reads its folder as it is made.
    std::filesystem::path folder = freshFolder();
    FakePlatform platform;
    // The deep-link test fills this list after the bridge is built, and the bridge's answer
    // reflects the change.
    std::vector<std::string> links;
    UserSettingsFile settings{folder / "nubo"};
    // C++ builds members in declaration order, and the shortcut and the bridge are built from
    // members declared above them, so these two must stay last.
    GlobalShortcut shortcut{platform, settings};
    Bridge bridge{platform, links, shortcut};
};

// Real window and app commands are refused with the same error as an unknown name, and no window
// request ever reaches the fake.
TEST_F(BridgeTest, CommandsOutsideThePermissionListAreRefused) {
    for (const char* command : {"window.hide", "window.close", "window.set_fullscreen", "app.exit",
                                "global_shortcut.register", "no.such.command"}) {
        BridgeResult result = call(std::string(R"({"cmd":")") + command + R"("})");
        EXPECT_FALSE(result.value) << command;
        EXPECT_EQ(result.error, std::string("command ") + command + " not allowed");
    }
    EXPECT_TRUE(platform.window.requests.empty());
}

// A foreign page is refused even window.show, a command that the page's own origin may call.
TEST_F(BridgeTest, MalformedMessagesAndForeignPagesAreRefused) {
    EXPECT_EQ(call("not json").error, "malformed bridge message");
    EXPECT_EQ(call(R"({"args":{}})").error, "bridge message without a command");
    BridgeResult foreign = call(R"({"cmd":"window.show"})", PageOrigin::Foreign);
    EXPECT_FALSE(foreign.value);
    EXPECT_TRUE(platform.window.requests.empty());
}

// Each allowed step returns JSON null and is recorded in call order. Once the window is gone, the
// same command fails with "window not found".
TEST_F(BridgeTest, WindowStepsActOnTheMainWindow) {
    for (const char* command : {"window.unminimize", "window.show", "window.set_focus"}) {
        BridgeResult result = call(std::string(R"({"cmd":")") + command + R"("})");
        ASSERT_TRUE(result.value) << result.error;
        EXPECT_TRUE(result.value->isNull());
    }
    EXPECT_EQ(platform.window.requests, (std::vector<std::string>{"unminimize", "show", "focus"}));
    platform.window.focused = false;
    EXPECT_EQ(*call(R"({"cmd":"window.is_focused"})").value, Json(false));
    platform.hasWindow = false;
    EXPECT_EQ(call(R"({"cmd":"window.show"})").error, "window not found");
}

// The scheme matches regardless of case, but a leading space fails. Only http, https, mailto and
// tel pass, and a refused URL never reaches the platform.
TEST_F(BridgeTest, OpenUrlAcceptsOnlyWebMailAndPhoneAddresses) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://github.com/nubo", true}, {"http://example.com", true},   {"HTTPS://EXAMPLE.COM", true},
        {"mailto:team@example.com", true}, {"tel:+4912345", true},         {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},    {"nubo://auth?token=x", false}, {"ftp://example.com", false},
        {" https://leading.space", false},
    };
    for (const auto& c : cases) {
        platform.requests.clear();
        // The message is built as JSON so that each URL is escaped properly inside the text.
        Json message = Json::object();
        message.set("cmd", "opener.open_url");
        Json args = Json::object();
        args.set("url", c.url);
        message.set("args", args);
        BridgeResult result = call(message.dump());
        EXPECT_EQ(result.value.has_value(), c.allowed) << c.url << ": " << result.error;
        EXPECT_EQ(platform.requests.size(), c.allowed ? 1u : 0u) << c.url;
    }
}

// The platform's failure text comes back unchanged as the error. A message without a url gets its
// own error.
TEST_F(BridgeTest, SystemFailureToOpenReachesTheCaller) {
    platform.openResult = Outcome::failed("no handler for https");
    BridgeResult result = call(R"({"cmd":"opener.open_url","args":{"url":"https://x.example"}})");
    EXPECT_FALSE(result.value);
    EXPECT_EQ(result.error, "no handler for https");
    EXPECT_EQ(call(R"({"cmd":"opener.open_url","args":{}})").error, "open_url needs a url");
}

// Before any link arrives the answer is JSON null rather than an empty list; afterwards it is the
// whole list in order.
TEST_F(BridgeTest, CurrentDeepLinksAreNullOrTheLatestList) {
    EXPECT_EQ(*call(R"({"cmd":"deep_link.get_current"})").value, Json());
    links = {"nubo://auth?token=a", "nubo://auth?token=b"};
    EXPECT_EQ(call(R"({"cmd":"deep_link.get_current"})").value->dump(),
              R"(["nubo://auth?token=a","nubo://auth?token=b"])");
}

} // namespace
} // namespace nubo::shell

namespace nubo::shell {
namespace {

// The start-up registration uses "CmdOrCtrl+Shift+K". A new accelerator comes back normalized
// ("Ctrl" becomes "CmdOrCtrl") and is both registered with the platform and saved in the settings.
TEST_F(BridgeTest, ThePageChangesTheGlobalShortcutOrLearnsWhyNot) {
    shortcut.registerAtStartUp();
    EXPECT_EQ(call(R"({"cmd":"shortcut.get"})").value->dump(),
              R"({"accelerator":"CmdOrCtrl+Shift+K","active":true,"problem":""})");

    BridgeResult changed = call(R"({"cmd":"shortcut.set","args":{"accelerator":"Ctrl+Alt+J"}})");
    ASSERT_TRUE(changed.value) << changed.error;
    EXPECT_EQ(changed.value->dump(), R"({"accelerator":"CmdOrCtrl+Alt+J","active":true,"problem":""})");
    EXPECT_EQ(platform.registeredShortcut, "CmdOrCtrl+Alt+J");

    // Each refusal reports its own reason: a taken combination, a letter without a modifier,
    // unreadable text or a missing argument. Each one also leaves the previous shortcut both
    // registered and saved.
    platform.takenShortcuts = {"CmdOrCtrl+Alt+H"};
    const struct {
        const char* args;
        const char* error;
    } refused[] = {
        {R"({"accelerator":"CmdOrCtrl+Alt+H"})", "the key combination is taken by another application"},
        {R"({"accelerator":"H"})", "a letter or digit needs Ctrl, Alt or Super with it"},
        {R"({"accelerator":"Ctrl+Alt+"})", "cannot read the shortcut Ctrl+Alt+"},
        {R"({})", "shortcut.set needs an accelerator"},
    };
    for (const auto& c : refused) {
        BridgeResult result = call(std::string(R"({"cmd":"shortcut.set","args":)") + c.args + "}");
        EXPECT_FALSE(result.value) << c.args;
        EXPECT_EQ(result.error, c.error) << c.args;
    }
    EXPECT_EQ(platform.registeredShortcut, "CmdOrCtrl+Alt+J") << "the working shortcut stays";
    EXPECT_EQ(settings.values().globalShortcut, "CmdOrCtrl+Alt+J");
}

// autostart.set answers with the new state and applies it on the platform. A non-boolean "enabled"
// is refused.
TEST_F(BridgeTest, ThePageSwitchesStartingAtLogin) {
    EXPECT_EQ(*call(R"({"cmd":"autostart.get"})").value, Json(false));
    EXPECT_EQ(*call(R"({"cmd":"autostart.set","args":{"enabled":true}})").value, Json(true));
    EXPECT_TRUE(platform.autostart);
    EXPECT_EQ(*call(R"({"cmd":"autostart.set","args":{"enabled":false}})").value, Json(false));
    EXPECT_EQ(call(R"({"cmd":"autostart.set","args":{"enabled":"yes"}})").error,
              "autostart.set needs enabled");
}

} // namespace
} // namespace nubo::shell
