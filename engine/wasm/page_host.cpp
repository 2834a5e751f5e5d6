#include "wasm/page_host.h"

#include "base/uuid.h"

#include <algorithm>
#include <cmath>
#include <emscripten/emscripten.h>

// Times cross as doubles: every time the engine makes is a whole number of milliseconds well inside the
// 53 bits a double holds exactly.

EM_JS(double, nubo_page_now, (), { return Date.now(); });

// setFullYear rolls days and months over and, unlike the Date constructor, reads years below 100 as
// written. Setting the hours to 00:00 afterwards lands on the first moment of the day where the clocks
// jump at midnight. NaN when the date is out of range.
EM_JS(double, nubo_page_midnight, (int year, int month, int day), {
    var midnight = new Date(2000, 0, 1);
    midnight.setFullYear(year, month - 1, day);
    midnight.setHours(0, 0, 0, 0);
    return midnight.getTime();
});

EM_JS(double, nubo_page_start_of_day, (double time), {
    var date = new Date(time);
    date.setHours(0, 0, 0, 0);
    return date.getTime();
});

EM_JS(void, nubo_page_date_of, (double time, int* parts), {
    var date = new Date(time);
    HEAP32[parts >> 2] = date.getFullYear();
    HEAP32[(parts >> 2) + 1] = date.getMonth() + 1;
    HEAP32[(parts >> 2) + 2] = date.getDate();
});

EM_JS(int, nubo_page_weekday, (double time), { return new Date(time).getDay(); });

EM_JS(double, nubo_page_add_days, (double time, int days), {
    var date = new Date(time);
    var midnight = new Date(2000, 0, 1);
    midnight.setFullYear(date.getFullYear(), date.getMonth(), date.getDate() + days);
    midnight.setHours(0, 0, 0, 0);
    return midnight.getTime();
});

EM_JS(void, nubo_page_random_bytes, (unsigned char* buffer, int length),
      { crypto.getRandomValues(HEAPU8.subarray(buffer, buffer + length)); });

namespace nubo {

namespace {

double toJs(TimeMs time) {
    return static_cast<double>(time);
}

std::optional<TimeMs> fromJs(double time) {
    if (std::isnan(time)) {
        return std::nullopt;
    }
    return static_cast<TimeMs>(time);
}

} // namespace

TimeMs PageClock::now() const {
    return static_cast<TimeMs>(nubo_page_now());
}

TimeMs PageCalendar::startOfDay(TimeMs time) const {
    return fromJs(nubo_page_start_of_day(toJs(time))).value_or(time);
}

std::optional<TimeMs> PageCalendar::midnightOf(LocalDate date) const {
    return fromJs(nubo_page_midnight(date.year, date.month, date.day));
}

LocalDate PageCalendar::dateOf(TimeMs time) const {
    int parts[3] = {1970, 1, 1};
    nubo_page_date_of(toJs(time), parts);
    return {parts[0], parts[1], parts[2]};
}

int PageCalendar::weekday(TimeMs time) const {
    return nubo_page_weekday(toJs(time));
}

TimeMs PageCalendar::addDays(TimeMs time, int days) const {
    return fromJs(nubo_page_add_days(toJs(time), days)).value_or(time);
}

std::string PageIdSource::uuidV4() {
    // One call to the browser per 256 ids: a paste of a thousand rows made a thousand calls, each crossing
    // into JavaScript for sixteen bytes.
    if (used_ == pool_.size()) {
        nubo_page_random_bytes(pool_.data(), static_cast<int>(pool_.size()));
        used_ = 0;
    }
    unsigned char bytes[16];
    std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), sizeof bytes, bytes);
    used_ += sizeof bytes;
    return formatUuidV4(bytes);
}

const PageClock& pageClock() {
    static const PageClock clock;
    return clock;
}

const PageCalendar& pageCalendar() {
    static const PageCalendar calendar;
    return calendar;
}

PageIdSource& pageIdSource() {
    static PageIdSource ids;
    return ids;
}

} // namespace nubo
