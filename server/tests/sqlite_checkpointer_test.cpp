// Room commits no longer checkpoint the write-ahead log themselves; the checkpointer must, or the log
// grows without end and the database file never receives the data.

#include "storage/storage.h"
#include "tests/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace nubo::server {
namespace {

TEST(WalCheckpointer, CopiesALongLogIntoTheDatabaseFileWhileCommitsGoOn) {
    TestFolder folder("nubo-checkpoint");
    auto database = folder.path() / "nubo.db";
    {
        auto storage = openSqliteStorage(database.string());
        auto user = storage->findOrCreateUser("local", "ann", "ann", "u-ann", 1);
        const std::string bucket = "aaaaaaaa-0000-4000-8000-000000000001";
        storage->createBucket({bucket, "A", user.uid, 1}, "ann");
        const auto before = std::filesystem::file_size(database);

        // About 2,000 pages of 4 KiB through the room path, twice the log length that calls for a
        // checkpoint.
        const std::string body(3000, 'x');
        for (int batch = 0; batch < 8; ++batch) {
            RoomWrite write{bucket, batch + 1, batch + 1, {}, {}, {}};
            for (int i = 0; i < 250; ++i) {
                write.upserts.push_back({"t" + std::to_string(batch * 250 + i), 1000.0 + i, 1, body});
            }
            storage->commitRoomWrites({write});
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::filesystem::file_size(database) < before + 4'000'000 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GE(std::filesystem::file_size(database), before + 4'000'000)
            << "the rows are still only in the log";
        EXPECT_EQ(storage->loadRoom(bucket).taskJson.size(), 2000u);
    }
}

} // namespace
} // namespace nubo::server
