#pragma once

#include "core/host.h"
#include "storage/identity_store.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace nubo::server {

/// Local-time arithmetic in a named time zone (the tz database through ICU), so one server can resolve
/// each user's relative dates in that user's zone; the process-wide `TZ` of libc cannot do that.
class ZoneCalendar final : public Calendar {
public:
    /// Nothing for a name the time-zone database does not know.
    static std::unique_ptr<ZoneCalendar> forZone(std::string_view name);
    ~ZoneCalendar() override;

    TimeMs startOfDay(TimeMs time) const override;
    std::optional<TimeMs> midnightOf(LocalDate date) const override;
    LocalDate dateOf(TimeMs time) const override;
    int weekday(TimeMs time) const override;
    TimeMs addDays(TimeMs time, int days) const override;

private:
    explicit ZoneCalendar(std::unique_ptr<icu::TimeZone> zone);
    std::unique_ptr<icu::TimeZone> zone_;
};

/// Whether `name` is a time zone a user may choose: an IANA name the time-zone database knows.
bool isKnownTimeZone(std::string_view name);

/// The calendar each user's relative dates resolve in: the zone the user's page last reported, else
/// `fallback` (the server's own). Calendars are made once per zone and live as long as this object.
class UserCalendars {
public:
    UserCalendars(IdentityStore& store, const Calendar& fallback) : store_(store), fallback_(fallback) {}

    const Calendar& forUser(const std::string& uid);

private:
    IdentityStore& store_;
    const Calendar& fallback_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<ZoneCalendar>, std::less<>> zones_;
};

} // namespace nubo::server
