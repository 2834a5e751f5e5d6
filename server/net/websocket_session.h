#pragma once

// The room connection over WebSocket, carried by the room lanes (room_lanes.h). Beast types appear here, so
// only the transport files include it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <string>

namespace nubo::server {

class RoomLanes;
class RoomService;

/// Moves the upgraded connection onto a lane, accepts the upgrade there, admits the connection (closing it
/// with 4001 or 4003 when refused) and joins it to the bucket's room. Admission and joining (which may load
/// the room from storage) run on the caller's executor, so a slow load never stalls a lane. The token is
/// used for admission only and not kept.
void startRoomSession(boost::asio::ip::tcp::socket&& socket,
                      boost::beast::http::request<boost::beast::http::string_body> request,
                      RoomService& rooms, RoomLanes& lanes, std::string bucketId, std::string connectionId,
                      std::string token);

} // namespace nubo::server
