#pragma once

// Stand-ins for the page's side of the room client: sockets the test opens, closes and feeds, a device
// store that can fail or hold its answers back, tokens, visibility and a console that remembers.

#include "fakes.h"
#include "sync/room_host.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nubo::testing {

/// Remembers every delay asked for, since the fake scheduler rounds them to whole milliseconds.
class RecordingScheduler final : public Scheduler {
public:
    explicit RecordingScheduler(FakeScheduler& inner) : inner_(inner) {}
    TimerId setTimer(double delayMs, std::function<void()> callback) override {
        delays.push_back(delayMs);
        return inner_.setTimer(delayMs, std::move(callback));
    }
    void clearTimer(TimerId id) override { inner_.clearTimer(id); }
    std::vector<double> delays;

private:
    FakeScheduler& inner_;
};

/// What the test sees of one socket. The socket object itself belongs to the room client.
struct SocketRecord {
    std::string url;
    SocketEvents events;
    std::vector<std::string> sent;
    bool closedByClient = false;
    std::string closeReason;
    bool isOpen = false;

    void open() {
        isOpen = true;
        events.onOpen();
    }
    void deliver(const std::string& text) { events.onMessage(text); }
    /// A close the client did not ask for.
    void drop(int code = 1006, const std::string& reason = "") {
        isOpen = false;
        events.onClose(code, reason);
    }
};

class FakeSocket final : public Socket {
public:
    explicit FakeSocket(std::shared_ptr<SocketRecord> record) : record_(std::move(record)) {}
    void send(const std::string& text) override { record_->sent.push_back(text); }
    void close(int, const std::string& reason) override {
        record_->closedByClient = true;
        record_->closeReason = reason;
        record_->isOpen = false;
    }

private:
    std::shared_ptr<SocketRecord> record_;
};

class FakeSocketFactory final : public SocketFactory {
public:
    std::unique_ptr<Socket> open(const std::string& url, SocketEvents events) override;
    /// Every socket ever opened, oldest first; entries stay after their socket is gone.
    std::vector<std::shared_ptr<SocketRecord>> sockets;
    std::shared_ptr<SocketRecord> last() const { return sockets.empty() ? nullptr : sockets.back(); }
};

inline std::unique_ptr<Socket> FakeSocketFactory::open(const std::string& url, SocketEvents events) {
    auto record = std::make_shared<SocketRecord>();
    record->url = url;
    record->events = std::move(events);
    sockets.push_back(record);
    return std::make_unique<FakeSocket>(record);
}

/// Answers at once unless `holdReads` is set; then reads wait for release().
class FakeKeyValueStore final : public KeyValueStore {
public:
    void get(const std::string& key, std::function<void(KeyValueRead)> done) override {
        auto answer = [this, key, done = std::move(done)] {
            if (failReads) {
                done(KeyValueRead{std::nullopt, "read failed"});
                return;
            }
            auto it = values.find(key);
            done(
                KeyValueRead{it == values.end() ? std::nullopt : std::optional<std::string>(it->second), {}});
        };
        if (holdReads) {
            held_.push_back(std::move(answer));
        } else {
            answer();
        }
    }
    void set(const std::string& key, const std::string& value,
             std::function<void(std::optional<std::string>)> done) override {
        ++writes;
        if (failWrites) {
            done("write failed");
            return;
        }
        values[key] = value;
        done(std::nullopt);
    }
    void release() {
        holdReads = false;
        auto held = std::move(held_);
        for (auto& answer : held) {
            answer();
        }
    }

    std::map<std::string, std::string> values;
    bool failReads = false;
    bool failWrites = false;
    bool holdReads = false;
    int writes = 0;

private:
    std::vector<std::function<void()>> held_;
};

class FakeTokenSource final : public TokenSource {
public:
    void getToken(std::function<void(TokenResult)> done) override {
        ++requests;
        if (fail) {
            done(TokenResult{std::nullopt, "token refresh failed"});
        } else {
            done(TokenResult{"token-" + std::to_string(requests), {}});
        }
    }
    int requests = 0;
    bool fail = false;
};

class FakeVisibility final : public PageVisibility {
public:
    Unsubscribe subscribe(std::function<void(bool)> onChange) override {
        listener_ = std::move(onChange);
        return [this] { listener_ = nullptr; };
    }
    void set(bool visible) {
        if (listener_) {
            listener_(visible);
        }
    }
    bool subscribed() const { return listener_ != nullptr; }

private:
    std::function<void(bool)> listener_;
};

class RecordingLogger final : public Logger {
public:
    void log(LogLevel level, const std::string& text) override { lines.emplace_back(level, text); }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& line : lines) {
            n += line.second == text ? 1 : 0;
        }
        return n;
    }
    std::vector<std::pair<LogLevel, std::string>> lines;
};

/// One page's worth of host: everything a room client needs, wired to fakes.
struct FakeRoomHost {
    FakeClock clock;
    FakeScheduler scheduler{clock};
    RecordingScheduler recording{scheduler};
    FakeSocketFactory sockets;
    FakeKeyValueStore device;
    FakeTokenSource tokens;
    FakeVisibility visibility;
    RecordingLogger logger;
    SequentialIdSource ids;
    RoomHost host{sockets, device, recording, clock, ids, logger, &visibility};
};

} // namespace nubo::testing
