#pragma once

// The room connection over WebSocket. Beast types appear here, so only the transport files include it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace nubo::server {

class RoomService;

/// The threads that carry room connections. Each lane runs its own event loop on its own thread, and a
/// connection stays on one lane for its life, so its reads and writes need no strand. What other threads
/// send to a lane's connections (a commit's broadcasts above all) is queued in the lane's outbox and
/// picked up in one go, so a broadcast costs a wake-up per lane rather than one per recipient.
class RoomLanes {
public:
    explicit RoomLanes(int count);
    ~RoomLanes();
    RoomLanes(const RoomLanes&) = delete;
    RoomLanes& operator=(const RoomLanes&) = delete;

    /// Runs each lane on a thread of its own.
    void start();
    /// Stops the lanes' loops and waits for their threads; what is still queued is dropped.
    void stop();

    struct Lane;
    /// The lane for the next connection (round robin).
    Lane& next();

private:
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<std::size_t> next_{0};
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
