/*
 * Tests the per-user settings file. Window geometry and the global shortcut saved in one run must
 * read back in the next, and damaged file text must parse into defaults.
 */
#include "user_settings.h"

#include <gtest/gtest.h>

#include <fstream>

namespace nubo::shell {
namespace {

TEST(UserSettingsTest, KeptAcrossRunsInTheUsersConfigurationFolder) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nubo-user-settings-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    {
        UserSettingsFile first(folder / "nubo");
        EXPECT_EQ(first.values(), UserSettings{}) << "no file yet: defaults";
        // A negative x must survive the round trip unchanged.
        ASSERT_TRUE(first.update({WindowGeometry{-20, 35, 1111, 777}, "CmdOrCtrl+Alt+J"}));
    }
    UserSettingsFile second(folder / "nubo");
    EXPECT_EQ(second.values(), (UserSettings{WindowGeometry{-20, 35, 1111, 777}, "CmdOrCtrl+Alt+J"}));
    // The save must leave no settings.json.new behind in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "nubo" / "settings.json.new"));
    std::filesystem::remove_all(folder);
}

TEST(UserSettingsTest, DamagedPartsFallBackToDefaults) {
    const struct {
        const char* text;
        UserSettings settings;
    } cases[] = {
        {"", {}},
        {"not json", {}},
        {"[1,2]", {}},
        {R"({"window":{"x":1,"y":2,"width":3}})", {}},
        {R"({"window":{"x":1,"y":2,"width":0,"height":5}})", {}},
        {R"({"window":{"x":1e300,"y":2,"width":800,"height":5}})", {}},
        {R"({"window":{"x":"1","y":2,"width":800,"height":600},"globalShortcut":7})", {}},
        {R"({"window":{"x":1,"y":2,"width":800,"height":600},"globalShortcut":"Alt+F2"})",
         {WindowGeometry{1, 2, 800, 600}, "Alt+F2"}},
    };
    // Each damaged case expects the full defaults: unreadable text, a non-object, a window field
    // that is missing, zero, out of int range or the wrong type, and a non-string shortcut. Only
    // the last, fully valid text yields values.
    for (const auto& c : cases) {
        EXPECT_EQ(parseUserSettings(c.text), c.settings) << c.text;
    }
}

} // namespace
} // namespace nubo::shell
