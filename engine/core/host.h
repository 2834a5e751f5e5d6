#pragma once

// The engine reaches the outside world only through these interfaces. Natively they are backed by libc
// and <chrono>; in WebAssembly by the page (Date, crypto.getRandomValues, setTimeout); in tests by fakes.

#include "core/task.h"

#include <functional>
#include <string>

namespace nubo {

/// Wall-clock time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimeMs now() const = 0;
};

/// A calendar day in the local time zone.
struct LocalDate {
    int year = 1970;
    int month = 1; ///< 1..12
    int day = 1;   ///< 1..31
    bool operator==(const LocalDate&) const = default;
};

/// Local-time arithmetic. Day arithmetic counts calendar days, so a 23- or 25-hour day is one day.
class Calendar {
public:
    virtual ~Calendar() = default;
    /// The local midnight that starts the day containing `time`.
    virtual TimeMs startOfDay(TimeMs time) const = 0;
    /// The local midnight of the given day. Out-of-range days and months roll over into the neighbouring
    /// month or year (31-02 is 3 March in a common year); nothing when the date cannot be represented.
    virtual std::optional<TimeMs> midnightOf(LocalDate date) const = 0;
    /// The local calendar day containing `time`.
    virtual LocalDate dateOf(TimeMs time) const = 0;
    /// 0 = Sunday … 6 = Saturday, of the local day containing `time`.
    virtual int weekday(TimeMs time) const = 0;
    /// The local midnight `days` calendar days after the day containing `time`.
    virtual TimeMs addDays(TimeMs time, int days) const = 0;
};

/// Source of random version-4 UUIDs, backed by a cryptographic random source.
class IdSource {
public:
    virtual ~IdSource() = default;
    virtual std::string uuidV4() = 0;
};

/// Timers for the single-threaded event loop the engine runs on.
class Scheduler {
public:
    using TimerId = std::uint64_t;
    virtual ~Scheduler() = default;
    /// Calls `callback` once after `delayMs`. Returns an id that is never 0.
    virtual TimerId setTimer(double delayMs, std::function<void()> callback) = 0;
    /// Cancels a timer; unknown or fired ids are ignored.
    virtual void clearTimer(TimerId id) = 0;
};

} // namespace nubo
