// Servers sharing a database hear each other through one listening connection each, and a server says
// when it cannot listen, so that its health check takes it out of the balancer until it hears again.

#include "storage/pg_listener.h"
#include "tests/test_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace nubo::server {
namespace {

using namespace std::chrono_literals;

/// Waits up to five seconds for `condition`.
template <typename Condition> bool eventually(Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

TEST(PgListenerTest, HearsTheOtherServersAndSaysWhenItCannot) {
    TestDatabase database(Backend::Postgres, "pg-listener");
    SKIP_WITHOUT(database);
    std::mutex mutex;
    std::vector<pg::RoomNotice> heard;
    pg::Listener listener(database.postgresSettings(), {[&](const pg::RoomNotice& notice) {
                                                            std::lock_guard lock(mutex);
                                                            heard.push_back(notice);
                                                        },
                                                        [] {}});
    listener.start();
    const pg::RoomNotice sent{pg::RoomNotice::Kind::Changed, "00000000-0000-4000-8000-0000000000b1", 7, ""};
    pg::Connection other(database.postgresSettings());
    // Sent again until heard: the first may go out before the listener listens.
    EXPECT_TRUE(eventually([&] {
        other.query("SELECT pg_notify($1, $2)", std::string(pg::ROOMS_CHANNEL), pg::noticeText(sent));
        std::lock_guard lock(mutex);
        return !heard.empty();
    }));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front().bucketId, sent.bucketId);
        EXPECT_EQ(heard.front().seq, 7);
    }
    EXPECT_TRUE(listener.hearing());
    listener.stop();

    // A database it cannot reach: nothing can be heard, and it says so.
    pg::ConnectionSettings nowhere = database.postgresSettings();
    const auto host = nowhere.url.find('@') + 1;
    nowhere.url.replace(host, nowhere.url.find('/', host) - host, "127.0.0.1:1");
    pg::Listener deaf(nowhere, {[](const pg::RoomNotice&) {}, [] {}});
    deaf.start();
    EXPECT_TRUE(eventually([&] { return !deaf.hearing(); }));
    deaf.stop();
}

} // namespace
} // namespace nubo::server
