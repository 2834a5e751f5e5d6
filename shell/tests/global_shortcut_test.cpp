/*
 * Checks which accelerators may be bound system-wide, and how GlobalShortcut registers, changes
 * and keeps one through the fake platform and a UserSettingsFile in a temporary folder. A shortcut
 * is registered at start-up, either the default or the saved one, and change() later replaces it.
 * The tests expect a refused change to leave the registered binding, the active state and the
 * saved settings untouched. They expect a start-up failure to be logged and then cleared by a
 * later successful change.
 */
#include "global_shortcut.h"

#include "accelerator.h"
#include "fake_platform.h"

#include <gtest/gtest.h>

namespace nubo::shell {
namespace {

TEST(GlobalShortcutTest, OnlyKeysThatLeaveOrdinaryTypingAloneCanBeGlobal) {
    const struct {
        const char* text;
        std::optional<std::string_view> problem;
        std::string_view canonical;
    } cases[] = {
        {"CmdOrCtrl+Shift+K", std::nullopt, "CmdOrCtrl+Shift+K"},
        {"Shift+Ctrl+k", std::nullopt, "CmdOrCtrl+Shift+K"},
        {"Alt+Super+7", std::nullopt, "Alt+Super+7"},
        {"F9", std::nullopt, "F9"},
        {"Shift+F12", std::nullopt, "Shift+F12"},
        {"K", "a letter or digit needs Ctrl, Alt or Super with it", ""},
        {"Shift+K", "a letter or digit needs Ctrl, Alt or Super with it", ""},
        {"Ctrl+Hyper+K", "cannot read the shortcut Ctrl+Hyper+K", ""},
        {"Ctrl+", "cannot read the shortcut Ctrl+", ""},
        {"", "cannot read the shortcut ", ""},
        {"Ctrl+Space", "cannot read the shortcut Ctrl+Space", ""},
    };
    // A case with no problem must also parse, and its text is compared in canonical form:
    // modifiers are reordered, Ctrl is written CmdOrCtrl and the key is upper-cased, so
    // "Shift+Ctrl+k" becomes "CmdOrCtrl+Shift+K". Unreadable text is quoted in the message exactly
    // as given, which is why the empty input yields a message ending in a space.
    for (const auto& c : cases) {
        std::optional<std::string> problem = globalShortcutProblem(c.text);
        EXPECT_EQ(problem, c.problem) << c.text;
        if (!problem) {
            EXPECT_EQ(formatAccelerator(*parseAccelerator(c.text)), c.canonical) << c.text;
        }
    }
}

class GlobalShortcutChangeTest : public ::testing::Test {
protected:
    // Each process gets its own folder, emptied first so that settings left by an earlier run
    // cannot replace the defaults.
    GlobalShortcutChangeTest() {
        platform.config =
            std::filesystem::temp_directory_path() / ("nubo-shortcut-" + std::to_string(getpid()));
        std::filesystem::remove_all(platform.config);
    }
    ~GlobalShortcutChangeTest() override { std::filesystem::remove_all(platform.config); }

    FakePlatform platform;
};

TEST_F(GlobalShortcutChangeTest, AChangeRebindsAndIsKeptForTheNextRun) {
    {
        UserSettingsFile settings(platform.config);
        GlobalShortcut shortcut(platform, settings);
        shortcut.registerAtStartUp();
        EXPECT_EQ(platform.registeredShortcut, "CmdOrCtrl+Shift+K") << "the default first";
        ASSERT_TRUE(shortcut.change("Alt+Ctrl+j"));
        EXPECT_EQ(platform.registeredShortcut, "CmdOrCtrl+Alt+J");
        EXPECT_EQ(shortcut.accelerator(), "CmdOrCtrl+Alt+J");
    }
    // The first objects were destroyed at the end of the block, so these read what was saved in
    // the same folder.
    UserSettingsFile settings(platform.config);
    GlobalShortcut again(platform, settings);
    // Clearing this lets the check below prove that the saved shortcut was registered again rather
    // than left over.
    platform.registeredShortcut.clear();
    again.registerAtStartUp();
    EXPECT_EQ(platform.registeredShortcut, "CmdOrCtrl+Alt+J");
    EXPECT_TRUE(again.active());
}

TEST_F(GlobalShortcutChangeTest, ATakenOrUnreadableShortcutIsRefusedWithItsReasonAndTheOldOneStays) {
    UserSettingsFile settings(platform.config);
    GlobalShortcut shortcut(platform, settings);
    shortcut.registerAtStartUp();
    // The shortcut is marked taken only after start-up, so the default still registers.
    platform.takenShortcuts = {"CmdOrCtrl+Alt+H"};

    Outcome taken = shortcut.change("CmdOrCtrl+Alt+H");
    EXPECT_EQ(taken.error, "the key combination is taken by another application");
    Outcome unreadable = shortcut.change("Ctrl+Nope");
    EXPECT_EQ(unreadable.error, "cannot read the shortcut Ctrl+Nope");
    EXPECT_EQ(platform.registeredShortcut, "CmdOrCtrl+Shift+K");
    EXPECT_EQ(shortcut.accelerator(), "CmdOrCtrl+Shift+K");
    EXPECT_TRUE(shortcut.active());
    EXPECT_EQ(settings.values().globalShortcut, "") << "nothing kept";
}

TEST_F(GlobalShortcutChangeTest, AShortcutTakenAtStartUpIsReportedAndFixedByAChange) {
    platform.takenShortcuts = {"CmdOrCtrl+Shift+K"};
    UserSettingsFile settings(platform.config);
    GlobalShortcut shortcut(platform, settings);
    shortcut.registerAtStartUp();
    EXPECT_FALSE(shortcut.active());
    EXPECT_EQ(shortcut.problem(), "the key combination is taken by another application");
    // The log line names the accelerator and then the platform's reason.
    EXPECT_EQ(platform.requests.back(), "log Global shortcut CmdOrCtrl+Shift+K unavailable: the key "
                                        "combination is taken by another application");
    ASSERT_TRUE(shortcut.change("Super+K"));
    EXPECT_TRUE(shortcut.active());
    EXPECT_EQ(shortcut.problem(), "");
}

} // namespace
} // namespace nubo::shell
