#pragma once

// The engine's host interfaces backed by the page: Date for time and the local calendar,
// crypto.getRandomValues for ids. Emscripten's own libc time is 32-bit and knows no time zone rules,
// so nothing here goes through it.

#include "core/host.h"

#include <array>
#include <cstddef>

namespace nubo {

/// Date.now().
class PageClock final : public Clock {
public:
    TimeMs now() const override;
};

/// The page's local time zone through its Date, so daylight-saving days and dates after 2038 are right.
class PageCalendar final : public Calendar {
public:
    TimeMs startOfDay(TimeMs time) const override;
    std::optional<TimeMs> midnightOf(LocalDate date) const override;
    LocalDate dateOf(TimeMs time) const override;
    int weekday(TimeMs time) const override;
    TimeMs addDays(TimeMs time, int days) const override;
};

/// Version-4 UUIDs from crypto.getRandomValues.
class PageIdSource final : public IdSource {
public:
    std::string uuidV4() override;

private:
    std::array<unsigned char, 16 * 256> pool_{};
    std::size_t used_ = 16 * 256;
};

/// Shared instances for the bindings; the page has one clock, one time zone and one random source.
const PageClock& pageClock();
const PageCalendar& pageCalendar();
PageIdSource& pageIdSource();

} // namespace nubo
