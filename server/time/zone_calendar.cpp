/*
 * Turns instants into local dates, and local dates into their midnights, for one named time zone,
 * using ICU's time zone and Gregorian calendar. knownZone screens and resolves a name. calendarIn
 * builds a fresh proleptic calendar on every call, so no calendar state is shared between calls.
 * startOfDay and addDays are built on dateOf and midnightOf. UserCalendars reads a user's zone
 * name from the profile store on each call and keeps one calendar per zone name, falling back when
 * the profile names no zone or ICU rejects the name.
 */
#include "time/zone_calendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <limits>

namespace nubo::server {

namespace {

// The range of JavaScript dates, which task times must stay within.
constexpr TimeMs MAX_TIME_MS = 8'640'000'000'000'000;

// The character filter and the 64-character cap turn away names such as "../../etc/passwd" or a
// trailing newline before ICU sees them. ICU answers an unrecognised ID with its unknown zone
// rather than null, so both that zone and the literal unknown ID (the test's Etc/Unknown) are
// rejected.
std::unique_ptr<icu::TimeZone> knownZone(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return nullptr;
    }
    for (char c : name) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '_' || c == '-' || c == '+';
        if (!allowed) {
            return nullptr;
        }
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))));
    icu::UnicodeString id;
    if (!zone || *zone == icu::TimeZone::getUnknown() ||
        zone->getID(id) == UNICODE_STRING_SIMPLE(UCAL_UNKNOWN_ZONE_ID)) {
        return nullptr;
    }
    return zone;
}

// A proleptic Gregorian calendar in the zone: ICU switches to the Julian calendar before 1582 unless told
// not to, and the page's Date never does.
std::unique_ptr<icu::GregorianCalendar> calendarIn(const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    calendar->setGregorianChange(-std::numeric_limits<double>::max(), status);
    return calendar;
}

} // namespace

// The calendar is built here only to prove it can be; every method builds its own again.
std::unique_ptr<ZoneCalendar> ZoneCalendar::forZone(std::string_view name) {
    auto zone = knownZone(name);
    if (!zone || !calendarIn(*zone)) {
        return nullptr;
    }
    return std::unique_ptr<ZoneCalendar>(new ZoneCalendar(std::move(zone)));
}

ZoneCalendar::ZoneCalendar(std::unique_ptr<icu::TimeZone> zone) : zone_(std::move(zone)) {}
ZoneCalendar::~ZoneCalendar() = default;

// If the day's midnight falls outside the allowed range, the input time is returned unchanged.
TimeMs ZoneCalendar::startOfDay(TimeMs time) const {
    return midnightOf(dateOf(time)).value_or(time);
}

std::optional<TimeMs> ZoneCalendar::midnightOf(LocalDate date) const {
    // Bounded so the calendar's own arithmetic cannot overflow; such dates are far outside the range.
    if (date.year < -300000 || date.year > 300000 || date.month < -1200000 || date.month > 1200000 ||
        date.day < -100000000 || date.day > 100000000) {
        return std::nullopt;
    }
    auto calendar = calendarIn(*zone_);
    if (!calendar) {
        return std::nullopt;
    }
    // Lenient fields roll over (31-02 is 3 March); a midnight skipped by a clock change moves forward.
    calendar->clear();
    // The extended year runs on through zero into negative years without an era field, so 1 BC is
    // year 0.
    calendar->set(UCAL_EXTENDED_YEAR, date.year);
    // ICU numbers months from zero.
    calendar->set(UCAL_MONTH, date.month - 1);
    calendar->set(UCAL_DATE, date.day);
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = calendar->getTime(status);
    // Results past the JavaScript date range, ±8.64e15 ms, count as no midnight.
    if (U_FAILURE(status) || ms > static_cast<double>(MAX_TIME_MS) ||
        ms < -static_cast<double>(MAX_TIME_MS)) {
        return std::nullopt;
    }
    return static_cast<TimeMs>(ms);
}

LocalDate ZoneCalendar::dateOf(TimeMs time) const {
    auto calendar = calendarIn(*zone_);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(static_cast<UDate>(time), status);
    LocalDate date;
    date.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    date.month = calendar->get(UCAL_MONTH, status) + 1;
    date.day = calendar->get(UCAL_DATE, status);
    return date;
}

// ICU numbers Sunday as 1, so this gives 0 for Sunday through 6 for Saturday; the test's Monday is
// 1.
int ZoneCalendar::weekday(TimeMs time) const {
    auto calendar = calendarIn(*zone_);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(static_cast<UDate>(time), status);
    return calendar->get(UCAL_DAY_OF_WEEK, status) - UCAL_SUNDAY;
}

// This counts in calendar days, not 24-hour steps, so a day across a clock change still lands on a
// midnight. The result is the target day's midnight, not the same time of day. Day overflow rolls
// into the next month through the lenient fields.
TimeMs ZoneCalendar::addDays(TimeMs time, int days) const {
    LocalDate date = dateOf(time);
    date.day += days;
    return midnightOf(date).value_or(time);
}

bool isKnownTimeZone(std::string_view name) {
    return knownZone(name) != nullptr;
}

// The profile is read before the lock is taken. Calendars are keyed by zone name, so users sharing
// a zone share one. A rejected name is not cached and is tried again on each call. The returned
// reference points at the calendar the map owns.
const Calendar& UserCalendars::forUser(const std::string& uid) {
    std::optional<std::string> name = store_.profile(uid).timeZone;
    if (!name) {
        return fallback_;
    }
    std::lock_guard lock(mutex_);
    auto found = zones_.find(*name);
    if (found == zones_.end()) {
        auto calendar = ZoneCalendar::forZone(*name);
        if (!calendar) {
            return fallback_;
        }
        found = zones_.emplace(*name, std::move(calendar)).first;
    }
    return *found->second;
}

} // namespace nubo::server
