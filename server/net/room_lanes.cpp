#include "net/room_lanes.h"

#include "rooms/room_service.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace nubo::server {

namespace asio = boost::asio;

namespace {

// Handlers a lane runs in one cycle before it commits and broadcasts what it has read.
constexpr int MAX_CYCLE_HANDLERS = 1024;

} // namespace

void RoomLanes::Lane::run() {
    while (io.run_one() != 0) {
        // Whatever else is ready now belongs to this cycle, within a bound, so that a flood of messages
        // cannot hold its commits and broadcasts back.
        for (int handled = 0; handled < MAX_CYCLE_HANDLERS && io.poll_one() != 0; ++handled) {
        }
        {
            std::lock_guard lock(mutex);
            ending.swap(cycleEnd);
        }
        for (auto& task : ending) {
            task();
        }
        ending.clear();
        // The cycle's broadcasts leave now rather than behind the next round of reads.
        drain();
    }
}

void RoomLanes::Lane::atCycleEnd(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        if (stopped) {
            return;
        }
        wake = cycleEnd.empty();
        cycleEnd.push_back(std::move(task));
    }
    // Even from the lane itself: a task added while a cycle's tasks run belongs to the next cycle, which
    // must not wait for a connection to stir.
    if (wake) {
        endACycle();
    }
}

void RoomLanes::Lane::deliver(Delivery delivery) {
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        if (stopped) {
            return;
        }
        wake = outbox.empty();
        outbox.push_back(std::move(delivery));
    }
    // On the lane's own thread the cycle under way drains it; whatever joins a non-empty outbox rides
    // along with the wake-up already given.
    if (wake && !io.get_executor().running_in_this_thread()) {
        endACycle();
    }
}

void RoomLanes::Lane::endACycle() {
    asio::post(io, [] {});
}

void RoomLanes::Lane::drain() {
    {
        std::lock_guard lock(mutex);
        draining.swap(outbox);
    }
    for (auto& delivery : draining) {
        if (delivery.connection->take(delivery)) {
            flushing.push_back(delivery.connection.get());
        }
    }
    for (auto* connection : flushing) {
        connection->flush();
    }
    // Cleared here, not swapped away, so the vectors keep their capacity.
    flushing.clear();
    draining.clear();
}

void RoomLanes::Lane::drop() {
    std::vector<Delivery> queued;
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        queued.swap(outbox);
        tasks.swap(cycleEnd);
    }
    queued.clear();
    tasks.clear();
    flushing.clear();
    draining.clear();
    ending.clear();
    work.reset();
    io.dropHandlers();
}

RoomLanes::RoomLanes(int count) {
    for (int i = 0; i < std::max(1, count); ++i) {
        lanes_.push_back(std::make_unique<Lane>());
    }
}

RoomLanes::~RoomLanes() {
    stop();
}

void RoomLanes::start() {
    for (auto& lane : lanes_) {
        lane->thread = std::thread([lane = lane.get()] { lane->run(); });
    }
}

void RoomLanes::stop() {
    for (auto& lane : lanes_) {
        lane->io.stop();
    }
    for (auto& lane : lanes_) {
        if (lane->thread.joinable()) {
            lane->thread.join();
        }
    }
    // Now, while the server's loop and the rooms are still there; see EventLoop.
    for (auto& lane : lanes_) {
        lane->drop();
    }
}

std::vector<std::function<void(std::function<void()>)>> RoomLanes::cycleEnds() {
    std::vector<std::function<void(std::function<void()>)>> cycleEnds;
    for (auto& lane : lanes_) {
        cycleEnds.emplace_back(
            [lane = lane.get()](std::function<void()> task) { lane->atCycleEnd(std::move(task)); });
    }
    return cycleEnds;
}

RoomLanes::Lane& RoomLanes::laneFor(const std::string& bucketId) {
    return *lanes_[roomLane(bucketId, lanes_.size())];
}

} // namespace nubo::server
