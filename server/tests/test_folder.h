#pragma once

// A fresh folder for one test, named after the test and the run's seed so that runs side by side never
// share one, and removed with everything in it when the test is done.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace nubo::server {

class TestFolder {
public:
    explicit TestFolder(std::string_view prefix)
        : path_(std::filesystem::temp_directory_path() /
                (std::string(prefix) + "-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 safeName(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// The path of `name` inside the folder.
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    /// A parameterised test's name holds a slash.
    static std::string safeName(std::string name) {
        for (auto& c : name) {
            c = c == '/' ? '-' : c;
        }
        return name;
    }

    std::filesystem::path path_;
};

} // namespace nubo::server
