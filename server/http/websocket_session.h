#pragma once

// The room connection over WebSocket. Beast types appear here, so only the transport files include it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <string>

namespace nubo::server {

class RoomService;

/// Accepts the upgrade, admits the connection (closing it with 4001 or 4003 when refused) and joins it to
/// the bucket's room. The token is used for admission only and not kept.
void startRoomSession(boost::asio::ip::tcp::socket&& socket,
                      boost::beast::http::request<boost::beast::http::string_body> request,
                      RoomService& rooms, std::string bucketId, std::string connectionId, std::string token);

} // namespace nubo::server
