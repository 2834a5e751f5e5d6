#include "native/native_host.h"

#include <cassert>
#include <chrono>
#include <ctime>
#include <sys/random.h>

namespace nubo {

namespace {

// JavaScript's Date covers ±8.64e15 ms; the engine keeps to the same range on every platform.
constexpr TimeMs MAX_TIME_MS = 8'640'000'000'000'000;

std::time_t toSeconds(TimeMs time) {
    // Floor division, so that times before the epoch land in the right second.
    TimeMs seconds = time / 1000;
    if (time % 1000 < 0) {
        --seconds;
    }
    return static_cast<std::time_t>(seconds);
}

std::tm localParts(TimeMs time) {
    std::time_t seconds = toSeconds(time);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

} // namespace

TimeMs SystemClock::now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TimeMs LocalCalendar::startOfDay(TimeMs time) const {
    LocalDate date = dateOf(time);
    auto midnight = midnightOf(date);
    assert(midnight && "the day of a representable time is representable");
    return midnight.value_or(time);
}

std::optional<TimeMs> LocalCalendar::midnightOf(LocalDate date) const {
    // Bound the fields so the arithmetic below cannot overflow; such dates are far outside the range anyway.
    if (date.year < -300000 || date.year > 300000 || date.month < -1200000 || date.month > 1200000 ||
        date.day < -100000000 || date.day > 100000000) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    parts.tm_isdst = -1; // let libc decide whether daylight saving applies on that day
    std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1) && !(parts.tm_year == 69 && parts.tm_mon == 11)) {
        return std::nullopt;
    }
    TimeMs ms = static_cast<TimeMs>(seconds) * 1000;
    if (ms > MAX_TIME_MS || ms < -MAX_TIME_MS) {
        return std::nullopt;
    }
    return ms;
}

LocalDate LocalCalendar::dateOf(TimeMs time) const {
    std::tm parts = localParts(time);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

int LocalCalendar::weekday(TimeMs time) const {
    return localParts(time).tm_wday;
}

TimeMs LocalCalendar::addDays(TimeMs time, int days) const {
    LocalDate date = dateOf(time);
    date.day += days;
    return midnightOf(date).value_or(time);
}

std::string SystemIdSource::uuidV4() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        }
        // getrandom only fails here when interrupted; the kernel pool is ready after boot.
    }
    return formatUuidV4(bytes);
}

} // namespace nubo
