/*
 * Tests the Linux autostart entry. Its Exec line, read back as a launcher would, must give exactly
 * the executable path, including paths with spaces, quotes, shell characters, percent signs and
 * non-ASCII letters. Enabling start at login must write the entry under the given config folder,
 * and disabling must remove it.
 */
#include "linux/xdg_autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nubo::shell {
namespace {

/// The Exec line of an entry read back the way a launcher reads it: the key file's string value, then
/// shell-like splitting, then "%%" as a literal "%".
std::vector<std::string> launchedArguments(const std::string& entry) {
    // Returns an empty list when the text does not load or Exec is missing or unparsable, so a
    // broken entry fails the comparison. exec and argv are owned here and freed with g_free and
    // g_strfreev.
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> args;
    if (g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** arg = argv; *arg; ++arg) {
                std::string text = *arg;
                // The search resumes one past the erased spot, so the kept "%" is not paired
                // again: "%%%%" becomes "%%".
                for (std::size_t at = text.find("%%"); at != std::string::npos;
                     at = text.find("%%", at + 1)) {
                    text.erase(at, 1);
                }
                args.push_back(text);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return args;
}

TEST(XdgAutostartTest, TheEntryLaunchesExactlyThisExecutableWhateverItsPathHolds) {
    for (std::string path : {"/usr/bin/nubo", "/home/a b/build dir/bin/nubo", "/opt/it's \"quoted\"/nubo",
                             "/tmp/$HOME/`id`/nubo", "/tmp/back\\slash/100%/%u/nubo", "/tmp/ü/ñ/nubo"}) {
        std::optional<std::string> entry = autostartEntry(path);
        ASSERT_TRUE(entry) << path;
        EXPECT_EQ(launchedArguments(*entry), std::vector<std::string>{path}) << *entry;
    }
    EXPECT_FALSE(autostartEntry("/tmp/new\nline/nubo")) << "a line break cannot be carried";
    // Expected escaping: double quotes around the path, a backslash before $ that is itself
    // doubled for the key file, and % doubled.
    EXPECT_EQ(execArgument("/a b/$x%"), R"("/a b/\\$x%%")");
}

TEST(XdgAutostartTest, StartAtLoginWritesAndRemovesTheUsersAutostartEntry) {
    std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("nubo-autostart-" + std::to_string(getpid()));
    std::filesystem::remove_all(config);
    std::filesystem::path file = config / "autostart" / "nubo.desktop";
    EXPECT_FALSE(startsAtLogin(config));

    ASSERT_TRUE(setStartAtLogin(config, true, "/opt/nubo app/nubo"));
    EXPECT_TRUE(startsAtLogin(config));
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str().starts_with("[Desktop Entry]\nType=Application\n")) << text.str();
    EXPECT_EQ(launchedArguments(text.str()), std::vector<std::string>{"/opt/nubo app/nubo"});
    ASSERT_TRUE(setStartAtLogin(config, true, "/opt/nubo app/nubo")) << "writing again is fine";

    ASSERT_TRUE(setStartAtLogin(config, false, ""));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(startsAtLogin(config));
    ASSERT_TRUE(setStartAtLogin(config, false, "")) << "removing what is not there is fine";
    // A path with a line break is refused when enabling, just as autostartEntry refuses it.
    EXPECT_FALSE(setStartAtLogin(config, true, "/tmp/new\nline/nubo"));
    std::filesystem::remove_all(config);
}

} // namespace
} // namespace nubo::shell
