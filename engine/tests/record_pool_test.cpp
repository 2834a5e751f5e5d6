// Records are made and released on the server's threads; their count blocks share one pool.

#include "core/task.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nubo {
namespace {

// If the count block outgrew its slot, records would silently fall back to counts beside the record.
TEST(RecordPool, EachRecordTakesOneSlotUntilItIsReleased) {
    std::size_t before = record_pool::inUse();
    TaskList list;
    for (int i = 0; i < 1000; ++i) {
        list.push_back(makeTask(Task{}));
    }
    TaskList copy = list;
    EXPECT_EQ(record_pool::inUse(), before + 1000);
    list.clear();
    copy.clear();
    EXPECT_EQ(record_pool::inUse(), before);
}

TEST(RecordPool, RecordsMadeOnOneThreadAndReleasedOnAnotherKeepTheirValues) {
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 20'000;
    std::vector<TaskList> made(THREADS);
    std::vector<std::thread> makers;
    makers.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        makers.emplace_back([t, &made] {
            for (int i = 0; i < PER_THREAD; ++i) {
                Task task;
                task.id = std::to_string(t) + "-" + std::to_string(i);
                made[static_cast<std::size_t>(t)].push_back(makeTask(std::move(task)));
            }
        });
    }
    for (auto& maker : makers) {
        maker.join();
    }

    // Each thread drops a neighbour's copies and makes new records while the others do the same, so
    // slots go back and out of the pool concurrently.
    std::vector<TaskList> copies = made;
    std::vector<std::thread> droppers;
    droppers.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        droppers.emplace_back([t, &copies] {
            copies[static_cast<std::size_t>((t + 1) % THREADS)].clear();
            TaskList scratch;
            for (int i = 0; i < PER_THREAD; ++i) {
                scratch.push_back(makeTask(Task{}));
            }
        });
    }
    for (auto& dropper : droppers) {
        dropper.join();
    }

    for (int t = 0; t < THREADS; ++t) {
        const TaskList& list = made[static_cast<std::size_t>(t)];
        ASSERT_EQ(list.size(), static_cast<std::size_t>(PER_THREAD));
        for (int i = 0; i < PER_THREAD; i += 997) {
            EXPECT_EQ(list[static_cast<std::size_t>(i)]->id, std::to_string(t) + "-" + std::to_string(i));
            EXPECT_EQ(list[static_cast<std::size_t>(i)].use_count(), 1);
        }
    }
}

} // namespace
} // namespace nubo
