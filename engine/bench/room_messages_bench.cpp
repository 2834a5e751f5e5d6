#include "bench/flat_list.h"
#include "sync/room_messages.h"

#include <benchmark/benchmark.h>

namespace nubo {
namespace {

RoomMessage bucketSnapshot(int count) {
    RoomMessage message;
    message.type = RoomMessageType::Snapshot;
    message.tasks = makeList(flatBenchList(count, Status::Todo));
    message.seq = 1234;
    return message;
}

// Every member who opens a bucket gets its whole list in one snapshot: the server's largest message.
void snapshotThroughJsonTree(benchmark::State& state) {
    RoomMessage message = bucketSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(roomMessageToJson(message).dump());
    }
}
BENCHMARK(snapshotThroughJsonTree)->Arg(10'000)->Unit(benchmark::kMillisecond);

void snapshotText(benchmark::State& state) {
    RoomMessage message = bucketSnapshot(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(roomMessageText(message));
    }
}
BENCHMARK(snapshotText)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nubo
