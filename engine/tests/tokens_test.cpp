/*
 * Tests the task-line token rules against a fixed clock. parseLine pulls tags, a priority, a due
 * date and an assignee out of a line, and normalizeLine rewrites relative date words as
 * DD-MM-YYYY. commitLine stores a line on a Task, while resolveDate, dueLabel, isOverdue and
 * splitTitle turn dates into words and display pieces. Fixture tests run in the Europe/Berlin zone
 * with now set to Monday 10 March 2025 at 11:00, so /tmr and weekday words have fixed answers. The
 * last test builds its own zone and calendar per case to check days on which the clocks change.
 */
#include "core/tokens.h"
#include "native/native_host.h"
#include "tests/fakes.h"

#include <gtest/gtest.h>

namespace nubo {
namespace {

using testing::ScopedTimeZone;

/// A date as the tests write it: DD-MM-YYYY, or "none"; a time that is not a local midnight is flagged.
std::string dayText(std::optional<TimeMs> date, const Calendar& calendar) {
    // An absent date is rendered as "none" so the tables can compare every result against a plain
    // string.
    if (!date) {
        return "none";
    }
    std::string text = formatDate(*date, calendar);
    // Comparing with startOfDay catches a result that lands partway through a day rather than on
    // the local midnight a date word should give.
    return calendar.startOfDay(*date) == *date ? text : text + " (not midnight)";
}

/// Local time on a given day, for "now".
TimeMs localTime(const Calendar& calendar, LocalDate day, int hour, int minute = 0) {
    // Adds hours and minutes as milliseconds to the day's local midnight, so 11:00 is 11 * 60 *
    // 60'000 = 39,600,000 ms later. The result of midnightOf is dereferenced unchecked, so the day
    // must resolve.
    return *calendar.midnightOf(day) + (hour * 60 + minute) * 60'000;
}

class TokensTest : public ::testing::Test {
protected:
    // Declared before calendar_ and today_ because members are built in declaration order, so both
    // are made while the Berlin zone is in force.
    ScopedTimeZone zone_{"Europe/Berlin"};
    LocalCalendar calendar_;
    // Monday 10 March 2025, late morning.
    DateContext today_{localTime(calendar_, {2025, 3, 10}, 11), &calendar_};

    // Resolves one word against today_ and renders it as dayText does, so a word that is not a
    // date gives "none".
    std::string resolved(std::string_view word) { return dayText(resolveDate(word, today_), calendar_); }
    TimeMs day(int year, int month, int dayOfMonth) {
        return *calendar_.midnightOf({year, month, dayOfMonth});
    }
};

// One row of expected parse results; the rows expect tags lower-cased, deduplicated and in
// first-seen order, so "#UI #ui" gives just "ui".
struct ParseCase {
    const char* line;
    std::vector<std::string> tags;
    const char* priority; // nullptr: none
    const char* due;      // DD-MM-YYYY or "none"
    const char* assignee; // nullptr: none
};

// Each row checks all four fields at once. A later priority or date replaces an earlier one ("!low
// !high" gives high, "/15-03-2025 /today" gives 10 March), and a later mention replaces an earlier
// one ("@ann @Bob" gives bob).
TEST_F(TokensTest, ParsesTheFourFields) {
    const std::vector<ParseCase> cases = {
        {"Fix login #UI #ui !H @Maya /tmr", {"ui"}, "high", "11-03-2025", "maya"},
        {"plain words only", {}, nullptr, "none", nullptr},
        {"", {}, nullptr, "none", nullptr},
        {"!low !high", {}, "high", "none", nullptr},
        {"!Medium then !l", {}, "low", "none", nullptr},
        {"!med", {}, "medium", "none", nullptr},
        {"!m.", {}, "medium", "none", nullptr},
        {"!h-", {}, "high", "none", nullptr},
        {"!h!l", {}, "low", "none", nullptr},
        {"/today /15-03-2025", {}, nullptr, "15-03-2025", nullptr},
        {"/15-03-2025 /today", {}, nullptr, "10-03-2025", nullptr},
        {"/2025-03-11", {}, nullptr, "11-03-2025", nullptr},
        {"due:/Tomorrow,", {}, nullptr, "11-03-2025", nullptr},
        // Not tokens: no word boundary after the alias or date, nothing after the sigil, mention inside a
        // word.
        {"!highest /monday # @ x@y /12-03-2025x /2025-3-11 #-x !", {}, nullptr, "none", nullptr},
        {"a#b", {"b"}, nullptr, "none", nullptr},
        {"##Two-Words_x #two-words_X #c", {"two-words_x", "c"}, nullptr, "none", nullptr},
        {"@ann @Bob", {}, nullptr, "none", "bob"},
        {"\t@tab", {}, nullptr, "none", "tab"},
        {"mail a@b.com", {}, nullptr, "none", nullptr},
        {"@maya's", {}, nullptr, "none", "maya"},
        // Logins keep their inner hyphens; a trailing or doubled hyphen is not part of them.
        {"ask @Octo-Cat", {}, nullptr, "none", "octo-cat"},
        {"@a-b-c9 @x-", {}, nullptr, "none", "x"},
        {"@octo--cat", {}, nullptr, "none", "octo"},
        {"@-octo", {}, nullptr, "none", nullptr},
        // The tag is gone before mentions are looked for, so the "@" then starts the line.
        {"#ui@maya", {"ui"}, nullptr, "none", "maya"},
        {"x #ui@maya", {"ui"}, nullptr, "none", "maya"},
        {"@maya#ui", {"ui"}, nullptr, "none", "maya"},
        // Likewise a removed priority can join the pieces of a date.
        {"/12!h-03-2025", {}, "high", "12-03-2025", nullptr},
        // Non-ASCII text is never part of a word.
        {"#café naïve!low été/today", {"caf"}, "low", "10-03-2025", nullptr},
        {"x\xC2\xA0@nbsp", {}, nullptr, "none", "nbsp"},
        {"x\xE3\x80\x80@wide", {}, nullptr, "none", "wide"},
        {"é@bob", {}, nullptr, "none", nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine parsed = parseLine(c.line, today_);
        EXPECT_EQ(parsed.tags, c.tags);
        // Missing values become "null" on both sides, so a lost or unexpected field shows up as a
        // readable string in the failure.
        EXPECT_EQ(parsed.priority ? std::string(priorityName(*parsed.priority)) : "null",
                  c.priority ? c.priority : "null");
        EXPECT_EQ(dayText(parsed.dueDate, calendar_), c.due);
        EXPECT_EQ(parsed.assignee.value_or("null"), c.assignee ? c.assignee : "null");
    }
}

// Only relative words change: a weekday abbreviation goes to its next occurrence after today, so
// /mon on Monday 10 March gives 17-03-2025 and /tue gives 11-03-2025. Numeric dates stay as typed,
// even impossible ones like 31-02-2025, and so do longer or shorter words.
TEST_F(TokensTest, NormalisingRewritesOnlyDateWords) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Fix login #UI #ui !H @Maya /tmr", "Fix login #UI #ui !H @Maya /11-03-2025"},
        {"Ship it /Tomorrow #ops", "Ship it /11-03-2025 #ops"},
        {"/yesterday/TODAY", "/09-03-2025/10-03-2025"},
        {"/mon /Sun /tue", "/17-03-2025 /16-03-2025 /11-03-2025"},
        {"/2025-03-11 and /31-02-2025 stay as typed", "/2025-03-11 and /31-02-2025 stay as typed"},
        {"/monday /todayx /tmr_ /tod", "/monday /todayx /tmr_ /tod"},
        {"x/today, y", "x/10-03-2025, y"},
        {"été /today€", "été /10-03-2025€"},
        {"", ""},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(normalizeLine(line, today_), expected) << line;
    }
}

// commitLine trims the surrounding blanks, including the trailing \r\n. It stores the normalised
// line as the title, sets the four fields from the line, and stamps updatedAt with now; every
// other field must come through unchanged.
TEST_F(TokensTest, CommittingALineSetsTheTitleAndItsFieldsAndKeepsTheRest) {
    Task before;
    before.id = "t1";
    before.status = Status::InProgress;
    before.depth = 2;
    before.pos = 3000;
    before.parentId = "p";
    before.notes = "<p>kept</p>";
    before.createdAt = 7;
    before.updatedAt = 8;
    before.tags = {"old"};
    before.priority = Priority::Low;
    before.dueDate = day(2025, 1, 1);
    before.assignee = "someone";
    struct Case {
        const char* line;
        const char* title;
        ParseCase fields;
    };
    // In "Due /fri or /15-03-2025" the title has /fri rewritten to 14 March, but the due date
    // comes from the last date token.
    const std::vector<Case> cases = {
        {" \tFix login #UI !h @Maya /tmr \r\n",
         "Fix login #UI !h @Maya /11-03-2025",
         {"", {"ui"}, "high", "11-03-2025", "maya"}},
        // Saying nothing clears what an earlier line said.
        {"plain words", "plain words", {"", {}, nullptr, "none", nullptr}},
        {"", "", {"", {}, nullptr, "none", nullptr}},
        {"Due /fri or /15-03-2025",
         "Due /14-03-2025 or /15-03-2025",
         {"", {}, nullptr, "15-03-2025", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Task after = commitLine(before, c.line, today_);
        EXPECT_EQ(after.title, c.title);
        EXPECT_EQ(after.tags, c.fields.tags);
        EXPECT_EQ(after.priority ? std::string(priorityName(*after.priority)) : "none",
                  c.fields.priority ? c.fields.priority : "none");
        EXPECT_EQ(dayText(after.dueDate, calendar_), c.fields.due);
        EXPECT_EQ(after.assignee.value_or("none"), c.fields.assignee ? c.fields.assignee : "none");
        EXPECT_EQ(after.updatedAt, today_.now);
        // Copies back every field commitLine may change, so the equality check proves id, status,
        // depth, pos, parentId, notes and createdAt were left alone.
        Task rest = after;
        rest.title = before.title;
        rest.tags = before.tags;
        rest.priority = before.priority;
        rest.dueDate = before.dueDate;
        rest.assignee = before.assignee;
        rest.updatedAt = before.updatedAt;
        EXPECT_EQ(rest, before);
    }
}

// Exact words only, case-insensitive, with tmr as an alias and three-letter weekdays. Zero-padded
// DD-MM-YYYY or YYYY-MM-DD parts roll over like day arithmetic: 31-02-2025 is 28 February plus
// three days, 03-03-2025. 2025-00-00 is month zero, December 2024, then day zero, 30 November
// 2024.
TEST_F(TokensTest, ResolvesWordsAndNumericDates) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"today", "10-03-2025"},      {"TOMORROW", "11-03-2025"},
        {"tmr", "11-03-2025"},        {"yesterday", "09-03-2025"},
        {"mon", "17-03-2025"}, // today is a Monday: a week ahead
        {"tue", "11-03-2025"},        {"sat", "15-03-2025"},
        {"sun", "16-03-2025"},        {"11-03-2025", "11-03-2025"},
        {"2025-03-11", "11-03-2025"}, {"31-02-2025", "03-03-2025"},
        {"29-02-2024", "29-02-2024"}, {"00-13-2025", "31-12-2025"},
        {"2025-00-00", "30-11-2024"}, {"99-99-2025", "07-06-2033"},
        {"01-01-0050", "01-01-0050"}, // years below 100 as written
        {"2040-06-15", "15-06-2040"}, {"", "none"},
        {"monday", "none"},           {"tod", "none"},
        {"1-3-2025", "none"},         {"11-03-25", "none"},
        {"11/03/2025", "none"},       {"11-03-2025 ", "none"},
    };
    for (const auto& [word, expected] : cases) {
        EXPECT_EQ(resolved(word), expected) << word;
    }
}

// The rows expect names from yesterday up to six days ahead, "overdue" for anything earlier, and
// the date itself from seven days on; a later hour counts as its day. isOverdue is true only
// before today's local midnight, so one millisecond earlier already counts.
TEST_F(TokensTest, LabelsDueDatesByDistanceFromToday) {
    const std::vector<std::pair<TimeMs, const char*>> cases = {
        {day(2024, 3, 10), "overdue"},
        {day(2025, 3, 8), "overdue"},
        {day(2025, 3, 9), "yesterday"},
        {day(2025, 3, 10), "today"},
        {day(2025, 3, 10) + 23 * 3'600'000, "today"},
        {day(2025, 3, 11), "tomorrow"},
        {day(2025, 3, 12), "wednesday"},
        {day(2025, 3, 16), "sunday"},
        {day(2025, 3, 17), "17-03-2025"},
        {day(2031, 1, 1), "01-01-2031"},
    };
    for (const auto& [due, expected] : cases) {
        EXPECT_EQ(dueLabel(due, today_), expected) << formatDate(due, calendar_);
    }
    EXPECT_TRUE(isOverdue(day(2025, 3, 9), today_));
    EXPECT_TRUE(isOverdue(day(2025, 3, 10) - 1, today_));
    EXPECT_FALSE(isOverdue(day(2025, 3, 10), today_));
    EXPECT_FALSE(isOverdue(day(2025, 3, 11), today_));
}

// Day and month are padded to two digits and the year to four. 86,399,999 ms is one millisecond
// short of 24 hours, so that instant still formats as 3 March. weekdayName maps 3 to wednesday and
// gives an empty string for 7.
TEST_F(TokensTest, FormatsWithLeadingZeros) {
    EXPECT_EQ(formatDate(day(2025, 3, 3), calendar_), "03-03-2025");
    EXPECT_EQ(formatDate(day(2025, 3, 3) + 86'399'999, calendar_), "03-03-2025");
    EXPECT_EQ(formatDate(day(2025, 12, 31), calendar_), "31-12-2025");
    EXPECT_EQ(formatDate(day(7, 1, 1), calendar_), "01-01-0007");
    EXPECT_EQ(priorityFromAlias("med"), Priority::Medium);
    EXPECT_EQ(priorityFromAlias("x"), std::nullopt);
    EXPECT_EQ(weekdayName(3), "wednesday");
    EXPECT_EQ(weekdayName(7), "");
}

// One expected display split: each piece carries its text and a style class, which is empty for
// plain text.
struct SplitCase {
    const char* title;
    Status status;
    std::vector<TitlePiece> pieces;
};

// splitTitle shows stored dates as words relative to today, and plain text between tokens becomes
// its own piece. The today and overdue classes appear only while the status is not Complete or
// Released. A Released task's past date is shown as the date, not as overdue.
TEST_F(TokensTest, SplitsTitlesForDisplay) {
    // "/monday" only matches the "/mon" prefix, shown as the date a week ahead, and "day" is left
    // as plain text after it.
    const std::vector<SplitCase> cases = {
        {"Fix login #UI !H @Maya /11-03-2025",
         Status::Todo,
         {{"Fix login ", ""},
          {"#UI", "token-tag"},
          {" ", ""},
          {"!H", "token-priority-high"},
          {" ", ""},
          {"@Maya", "token-mention"},
          {" ", ""},
          {"/tomorrow", "token-due"}}},
        {"!medium !m !LOW x",
         Status::Draft,
         {{"!medium", "token-priority-med"},
          {" ", ""},
          {"!m", "token-priority-med"},
          {" ", ""},
          {"!LOW", "token-priority-low"},
          {" x", ""}}},
        {"/10-03-2025", Status::InProgress, {{"/today", "token-due-today"}}},
        {"/2025-03-12", Status::Todo, {{"/wednesday", "token-due"}}},
        {"/17-03-2025", Status::Todo, {{"/17-03-2025", "token-due"}}},
        {"/09-03-2025", Status::Todo, {{"/yesterday", "token-due-overdue"}}},
        {"/09-03-2025", Status::Complete, {{"/yesterday", "token-due"}}},
        {"/07-03-2025", Status::Todo, {{"/overdue", "token-due-overdue"}}},
        {"/07-03-2025", Status::Released, {{"/07-03-2025", "token-due"}}},
        {"/10-03-2025", Status::Complete, {{"/today", "token-due"}}},
        // Unlike parsing, the display takes "@" anywhere and a date needs no boundary after it.
        {"x@y", Status::Todo, {{"x", ""}, {"@y", "token-mention"}}},
        {"@octo-cat- x", Status::Todo, {{"@octo-cat", "token-mention"}, {"- x", ""}}},
        {"/monday", Status::Todo, {{"/17-03-2025", "token-due"}, {"day", ""}}},
        {"/tmr", Status::Todo, {{"/tomorrow", "token-due"}}},
        {"!highest # @ / plain", Status::Todo, {{"!highest # @ / plain", ""}}},
        {"été #ça", Status::Todo, {{"été #ça", ""}}},
        {"naïve#tag€", Status::Todo, {{"naïve", ""}, {"#tag", "token-tag"}, {"€", ""}}},
        {"", Status::Todo, {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " / " + std::string(statusName(c.status)));
        std::vector<TitlePiece> pieces = splitTitle(c.title, c.status, today_);
        // ASSERT ends this row on a count mismatch, so the index loop below never reads past
        // either vector.
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].text, c.pieces[i].text) << i;
            EXPECT_EQ(pieces[i].styleClass, c.pieces[i].styleClass) << i;
        }
    }
}

// Instants after 2038 do not fit a signed 32-bit count of seconds; these checks expect date words,
// labels and years up to 9999 to work there.
TEST_F(TokensTest, DatesAfter2038) {
    // Friday 15 June 2040 at 09:00 is now for the next four checks; the last one goes back to
    // today_ through resolved.
    DateContext later{localTime(calendar_, {2040, 6, 15}, 9), &calendar_};
    EXPECT_EQ(normalizeLine("/tmr", later), "/16-06-2040");
    EXPECT_EQ(dayText(parseLine("/fri", later).dueDate, calendar_), "22-06-2040"); // 15 June 2040 is a Friday
    EXPECT_EQ(dueLabel(*resolveDate("01-07-2040", later), later), "01-07-2040");
    EXPECT_EQ(dueLabel(*resolveDate("2040-06-14", later), later), "yesterday");
    EXPECT_EQ(resolved("31-12-9999"), "31-12-9999");
}

// Days on which the clocks change are 23 or 25 hours long; date words still move by calendar days.
struct ClockChange {
    const char* zone;
    LocalDate dayBefore;
    // The day after dayBefore, and the same weekday one week after that day, both as DD-MM-YYYY.
    const char* tomorrowText;
    const char* weekAheadText;
};

// For each zone and clock change, checks from three times of day that tomorrow, yesterday, weekday
// labels and week-ahead words all move by calendar days, even across a 23- or 25-hour day.
TEST(TokensDaylightSaving, TomorrowIsTheNextCalendarDay) {
    const std::vector<ClockChange> changes = {
        {"Europe/Berlin", {2025, 3, 29}, "30-03-2025", "06-04-2025"},
        {"Europe/Berlin", {2025, 10, 25}, "26-10-2025", "02-11-2025"},
        {"America/New_York", {2025, 3, 8}, "09-03-2025", "16-03-2025"},
        {"America/New_York", {2025, 11, 1}, "02-11-2025", "09-11-2025"},
        // Here the clocks jump at midnight itself, so that day starts at 01:00.
        {"America/Havana", {2025, 3, 8}, "09-03-2025", "16-03-2025"},
    };
    for (const ClockChange& change : changes) {
        // A plain TEST rather than the fixture because each row sets its own zone; the zone is set
        // before the calendar so the calendar is built under it.
        ScopedTimeZone zone(change.zone);
        LocalCalendar calendar;
        // Midnight, midday and the last minute of a 23-hour day.
        for (int hour : {0, 12, 22}) {
            int minute = hour == 22 ? 59 : 0;
            SCOPED_TRACE(std::string(change.zone) + " " + std::to_string(change.dayBefore.day) + " at " +
                         std::to_string(hour));
            DateContext today{localTime(calendar, change.dayBefore, hour, minute), &calendar};
            // Dereferenced below without a check, so every zone is expected to resolve tomorrow.
            auto tomorrow = resolveDate("tomorrow", today);
            EXPECT_EQ(dayText(tomorrow, calendar), change.tomorrowText);
            EXPECT_EQ(dueLabel(*tomorrow, today), "tomorrow");
            EXPECT_EQ(normalizeLine("/tmr", today), std::string("/") + change.tomorrowText);
            EXPECT_FALSE(isOverdue(*tomorrow, today));

            // From the changing day itself: the day before is "yesterday", a week ahead is a date, and six
            // days ahead (spanning the short or long day) is still a weekday.
            DateContext onChange{localTime(calendar, calendar.dateOf(*tomorrow), hour, minute), &calendar};
            // onChange is the same hour and minute on the changing day itself, reached through
            // dateOf of tomorrow rather than by adding 24 hours.
            EXPECT_EQ(dayText(resolveDate("today", onChange), calendar), change.tomorrowText);
            EXPECT_EQ(dueLabel(*calendar.midnightOf(change.dayBefore), onChange), "yesterday");
            // Six calendar days from now must still be labelled with that day's weekday name, not
            // with a date.
            EXPECT_EQ(dueLabel(calendar.addDays(onChange.now, 6), onChange),
                      weekdayName(calendar.weekday(calendar.addDays(onChange.now, 6))));
            // The first three letters of today's weekday name, such as "sun" on Sunday 30 March
            // 2025 in Berlin, resolve a full week ahead, as /mon did in the fixture.
            auto weekAhead = resolveDate(weekdayName(calendar.weekday(onChange.now)).substr(0, 3), onChange);
            EXPECT_EQ(dayText(weekAhead, calendar), change.weekAheadText);
            // Seven days ahead is past the weekday range, so the label is the date itself,
            // matching weekAheadText.
            EXPECT_EQ(dueLabel(*weekAhead, onChange), change.weekAheadText);
        }
    }
}

} // namespace
} // namespace nubo
