#pragma once

// The room connection over WebSocket and the lanes that carry it. Beast types appear here, so only the
// transport files and the program that wires them together include it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nubo::server {

class RoomService;

/// The threads that carry rooms. Each lane runs its own event loop on its own thread; every connection of
/// a room lives on the room's lane (roomLane), so its reads and writes need no strand. A lane turns in
/// cycles: it reads whatever arrived, commits the changes read in one transaction, then writes the
/// broadcasts, so a change goes from its sender to its room without passing between threads. What other
/// threads send to a lane's connections is queued in the lane's outbox and picked up in one go.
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

/// Moves the upgraded connection onto a lane, accepts the upgrade there, admits the connection (closing it
/// with 4001 or 4003 when refused) and joins it to the bucket's room. Admission and joining (which may load
/// the room from storage) run on the caller's executor, so a slow load never stalls a lane. The token is
/// used for admission only and not kept.
void startRoomSession(boost::asio::ip::tcp::socket&& socket,
                      boost::beast::http::request<boost::beast::http::string_body> request,
                      RoomService& rooms, RoomLanes& lanes, std::string bucketId, std::string connectionId,
                      std::string token);

} // namespace nubo::server
