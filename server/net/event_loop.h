#pragma once

// An event loop whose waiting handlers can be destroyed before the loop itself is. The server's loop and
// the room lanes' loops hold handlers that own connections, and a connection refers to both kinds of loop
// and to its room: an io_context drops its handlers only in its destructor, by which time the other loop
// or the rooms may be gone. Stopping drops them all first, while everything they refer to is still there.

#include <boost/asio/io_context.hpp>

namespace nubo::server {

class EventLoop : public boost::asio::io_context {
public:
    /// `concurrencyHint`: how many threads will run the loop.
    explicit EventLoop(int concurrencyHint) : boost::asio::io_context(concurrencyHint) {}

    /// Destroys every waiting handler; the loop runs nothing after it. Sockets of connections that outlive
    /// it can still be closed until the loop itself is destroyed.
    void dropHandlers() { shutdown(); }
};

} // namespace nubo::server
