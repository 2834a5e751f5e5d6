#pragma once

// The threads that carry rooms. Each lane runs its own event loop on its own thread; every connection of
// a room lives on the room's lane (roomLane), so its reads and writes need no strand. A lane turns in
// cycles: it reads whatever arrived, commits the changes read in one transaction, then writes the
// broadcasts, so a change goes from its sender to its room without passing between threads. What other
// threads send to a lane's connections is queued in the lane's outbox and picked up in one go.

#include "net/event_loop.h"

#include <boost/asio/executor_work_guard.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nubo::server {

class LaneConnection;

/// Something for one of a lane's connections: a text to send, or (with a code) a close.
struct Delivery {
    std::shared_ptr<LaneConnection> connection;
    std::shared_ptr<const std::string> text;
    std::uint16_t closeCode = 0;
    std::string closeReason;
};

/// A connection as its lane sees it when it hands over the outbox.
class LaneConnection {
public:
    virtual ~LaneConnection() = default;
    /// On the lane: takes what was delivered for this connection. True the first time in a drain; the lane
    /// then calls `flush` once the whole outbox is taken.
    virtual bool take(Delivery& delivery) = 0;
    /// On the lane: starts writing what `take` queued.
    virtual void flush() = 0;
};

class RoomLanes {
public:
    explicit RoomLanes(int count);
    ~RoomLanes();
    RoomLanes(const RoomLanes&) = delete;
    RoomLanes& operator=(const RoomLanes&) = delete;

    /// Runs each lane on a thread of its own.
    void start();
    /// Stops the lanes' loops and waits for their threads; then drops what is still queued or waiting, with
    /// the connections only that owned. Call it before ending what the connections refer to (the loop
    /// that admits them, the rooms).
    void stop();

    /// For each lane in turn, what runs work at the end of the lane's current cycle.
    std::vector<std::function<void(std::function<void()>)>> cycleEnds();

    struct Lane;
    /// The lane of the bucket's room.
    Lane& laneFor(const std::string& bucketId);

private:
    std::vector<std::unique_ptr<Lane>> lanes_;
};

struct RoomLanes::Lane {
    EventLoop io{1};
    boost::asio::executor_work_guard<EventLoop::executor_type> work{io.get_executor()};
    std::thread thread;

    std::mutex mutex;
    bool stopped = false;                        // guarded by mutex
    std::vector<Delivery> outbox;                // guarded by mutex
    std::vector<std::function<void()>> cycleEnd; // guarded by mutex
    std::vector<Delivery> draining;              // the lane's thread only
    std::vector<LaneConnection*> flushing;       // the lane's thread only; kept alive by `draining`
    std::vector<std::function<void()>> ending;   // the lane's thread only

    /// The lane's thread: cycles until the loop is stopped.
    void run();
    /// From any thread: `task` runs once the lane has read what is ready now.
    void atCycleEnd(std::function<void()> task);
    /// From any thread; deliveries from one thread arrive in the order given, at the end of a cycle.
    void deliver(Delivery delivery);
    /// Has a lane that is waiting for its connections run a cycle.
    void endACycle();
    /// Hands the outbox to its connections.
    void drain();
    /// Once the lane's thread has ended: drops everything the lane still holds, and takes nothing more.
    void drop();
};

} // namespace nubo::server
