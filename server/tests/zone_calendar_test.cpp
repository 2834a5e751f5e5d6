// Each user's relative dates resolve in that user's zone, so the zone calendar must agree day for day
// with what libc gives a process running in that zone.

#include "native/native_host.h"
#include "tests/fakes.h"
#include "time/zone_calendar.h"

#include <gtest/gtest.h>

namespace nubo::server {
namespace {

TEST(ZoneCalendar, AgreesWithLibcOnEveryMidnightOfTwoYears) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                             "America/Sao_Paulo", "Pacific/Kiritimati"}) {
        auto calendar = ZoneCalendar::forZone(zone);
        ASSERT_TRUE(calendar) << zone;
        testing::ScopedTimeZone scoped(zone);
        LocalCalendar libc;
        for (int day = 1; day <= 730; ++day) {
            LocalDate date{2025, 1, day}; // rolls over through both years
            auto expected = libc.midnightOf(date);
            ASSERT_TRUE(expected);
            ASSERT_EQ(calendar->midnightOf(date), expected) << zone << " day " << day;
            ASSERT_EQ(calendar->dateOf(*expected + 12 * 3'600'000), libc.dateOf(*expected + 12 * 3'600'000));
            ASSERT_EQ(calendar->weekday(*expected), libc.weekday(*expected)) << zone << " day " << day;
        }
        // A skipped midnight (São Paulo's 2018 change happened at 00:00) moves forward, as in libc.
        EXPECT_EQ(calendar->midnightOf({2018, 11, 4}), libc.midnightOf({2018, 11, 4})) << zone;
    }
}

TEST(ZoneCalendar, SameInstantFallsOnDifferentDaysInDifferentZones) {
    const TimeMs instant = 1'767'225'600'000 - 3'600'000; // 2025-12-31T23:00:00Z
    auto kiritimati = ZoneCalendar::forZone("Pacific/Kiritimati");
    auto honolulu = ZoneCalendar::forZone("Pacific/Honolulu");
    ASSERT_TRUE(kiritimati && honolulu);
    EXPECT_EQ(kiritimati->dateOf(instant), (LocalDate{2026, 1, 1}));
    EXPECT_EQ(honolulu->dateOf(instant), (LocalDate{2025, 12, 31}));
    EXPECT_EQ(kiritimati->addDays(instant, 1), *kiritimati->midnightOf({2026, 1, 2}));
}

TEST(ZoneCalendar, DatesBeyondLibcs32BitRangeAndBeforeTheGregorianReform) {
    auto berlin = ZoneCalendar::forZone("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->midnightOf({2040, 7, 1}), 2'224'706'400'000);   // 2040-06-30T22:00:00Z, summer time
    EXPECT_EQ(berlin->weekday(*berlin->midnightOf({1500, 1, 1})), 1); // a Monday, proleptic Gregorian
    EXPECT_EQ(berlin->midnightOf({2025, 2, 31}), berlin->midnightOf({2025, 3, 3}));
}

TEST(ZoneCalendar, OnlyNamesTheTimeZoneDatabaseKnows) {
    for (const char* name : {"Europe/Berlin", "UTC", "America/Argentina/Buenos_Aires", "Etc/GMT+5"}) {
        EXPECT_TRUE(isKnownTimeZone(name)) << name;
    }
    for (const char* name : {"", "Mars/Olympus_Mons", "../../etc/passwd", "Europe/Berlin\n", "Etc/Unknown",
                             "Europe/Berlin; DROP TABLE profiles"}) {
        EXPECT_FALSE(isKnownTimeZone(name)) << name;
    }
}

} // namespace
} // namespace nubo::server
