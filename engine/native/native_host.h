#pragma once

// Native implementations of the engine's host interfaces, for the server, tests and benchmarks.

#include "base/uuid.h"
#include "core/host.h"

namespace nubo {

class SystemClock final : public Clock {
public:
    TimeMs now() const override;
};

/// Local time from libc, in the process's time zone (TZ).
class LocalCalendar final : public Calendar {
public:
    TimeMs startOfDay(TimeMs time) const override;
    std::optional<TimeMs> midnightOf(LocalDate date) const override;
    LocalDate dateOf(TimeMs time) const override;
    int weekday(TimeMs time) const override;
    TimeMs addDays(TimeMs time, int days) const override;
};

/// UUIDs from the kernel's cryptographic random source.
class SystemIdSource final : public IdSource {
public:
    std::string uuidV4() override;
};

} // namespace nubo
