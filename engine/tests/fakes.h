#pragma once

// Deterministic stand-ins for the host: a clock and scheduler advanced by hand, and sequential ids.

#include "core/host.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>

namespace nubo::testing {

class FakeClock final : public Clock {
public:
    explicit FakeClock(TimeMs start = 1'741'600'800'000) : now_(start) {} // 10 March 2025, 10:00 UTC
    TimeMs now() const override { return now_; }
    void set(TimeMs time) { now_ = time; }
    void advance(TimeMs ms) { now_ += ms; }

private:
    TimeMs now_;
};

/// Timers fire only when the test advances time; the clock moves with them.
class FakeScheduler final : public Scheduler {
public:
    explicit FakeScheduler(FakeClock& clock) : clock_(clock) {}

    TimerId setTimer(double delayMs, std::function<void()> callback) override {
        TimerId id = ++lastId_;
        timers_.emplace(std::make_pair(clock_.now() + static_cast<TimeMs>(delayMs), id), std::move(callback));
        return id;
    }

    void clearTimer(TimerId id) override {
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->first.second == id) {
                timers_.erase(it);
                return;
            }
        }
    }

    /// Moves time forward by `ms`, firing due timers in order (and timers they set that fall due).
    void advance(TimeMs ms) {
        TimeMs until = clock_.now() + ms;
        while (!timers_.empty() && timers_.begin()->first.first <= until) {
            auto node = timers_.extract(timers_.begin());
            clock_.set(node.key().first);
            node.mapped()();
        }
        clock_.set(until);
    }

    std::size_t pending() const { return timers_.size(); }

private:
    FakeClock& clock_;
    TimerId lastId_ = 0;
    std::map<std::pair<TimeMs, TimerId>, std::function<void()>> timers_;
};

/// Valid v4 UUIDs that count up, so tests can name them.
class SequentialIdSource final : public IdSource {
public:
    std::string uuidV4() override {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012llu", ++count_);
        return buffer;
    }

private:
    unsigned long long count_ = 0;
};

/// Sets TZ for the lifetime of a test and restores it after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            hadValue_ = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadValue_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string saved_;
    bool hadValue_ = false;
};

} // namespace nubo::testing
