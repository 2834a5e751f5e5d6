#pragma once

// What the live-room client needs from the page it runs in. The page implements these over its
// WebSocket, IndexedDB, sign-in layer and document visibility; tests implement them with fakes. Every
// callback arrives on the engine's single thread, possibly after the object that asked has gone away,
// so callers guard their own lifetime.

#include "core/host.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nubo {

/// What one socket reports. The page calls these in the order its WebSocket fires them.
struct SocketEvents {
    std::function<void()> onOpen;
    std::function<void(const std::string& text)> onMessage;
    std::function<void(int code, const std::string& reason)> onClose;
    std::function<void()> onError;
};

/// One WebSocket connection attempt. Closing it is final; a new attempt opens a new socket.
class Socket {
public:
    virtual ~Socket() = default;
    virtual void send(const std::string& text) = 0;
    /// Asks the socket to close. Events the socket fires afterwards are ignored by its owner.
    virtual void close(int code, const std::string& reason) = 0;
};

/// Opens WebSocket connections (no sub-protocol).
class SocketFactory {
public:
    virtual ~SocketFactory() = default;
    /// Starts connecting to `url`; the socket reports through `events` until it is closed.
    virtual std::unique_ptr<Socket> open(const std::string& url, SocketEvents events) = 0;
};

/// The outcome of reading a key: its value (nothing when absent), or why the read failed.
struct KeyValueRead {
    std::optional<std::string> value;
    std::optional<std::string> error;
};

/// The device's key-value store. Values are JSON texts; the page keeps them as plain data (so a stored
/// task list is an array of records) and turns them back into text when read.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual void get(const std::string& key, std::function<void(KeyValueRead)> done) = 0;
    /// `done` receives an error text when the write failed.
    virtual void set(const std::string& key, const std::string& value,
                     std::function<void(std::optional<std::string> error)> done) = 0;
};

/// An ID token, or why none could be had.
struct TokenResult {
    std::optional<std::string> token;
    std::string error;
};

/// The signed-in user's current ID token; the source renews it when it has expired.
class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual void getToken(std::function<void(TokenResult)> done) = 0;
};

/// Whether the page is shown. Pages that cannot tell simply never report.
class PageVisibility {
public:
    using Unsubscribe = std::function<void()>;
    virtual ~PageVisibility() = default;
    /// Calls `onChange(visible)` on every change until the returned function is called.
    virtual Unsubscribe subscribe(std::function<void(bool visible)> onChange) = 0;
};

enum class LogLevel { Info, Warning, Error };

/// The console. Texts arrive complete, already joined with their details.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(LogLevel level, const std::string& text) = 0;
};

/// Everything a room client reaches the outside through. The objects outlive every client made with it.
struct RoomHost {
    SocketFactory& sockets;
    KeyValueStore& device;
    Scheduler& scheduler;
    Clock& clock;
    IdSource& ids;
    Logger& logger;
    /// Absent where the page cannot report its visibility.
    PageVisibility* visibility = nullptr;
};

} // namespace nubo
