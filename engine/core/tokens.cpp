#include "core/tokens.h"

#include "base/ascii_text.h"

#include <array>
#include <cassert>

// A hand-made scanner: every token starts with its own sigil, so the line is walked once per pass from
// sigil to sigil. Bytes are compared as ASCII; any byte of a multi-byte UTF-8 character is a non-word
// character, so tokens end cleanly where such text begins.

namespace nubo {

namespace {

constexpr TimeMs DAY_MS = 86'400'000;

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

/// True when `text` holds `lowerWord` at `pos`, in any letter case.
bool hasWordAt(std::string_view text, std::size_t pos, std::string_view lowerWord) {
    if (text.size() - pos < lowerWord.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerWord.size(); ++i) {
        if (asciiLower(text[pos + i]) != lowerWord[i]) {
            return false;
        }
    }
    return true;
}

/// Every alternative of the priority and date patterns ends in a word character, so a word boundary
/// after one is simply "the next character is not a word character".
bool boundaryAt(std::string_view text, std::size_t pos) {
    return pos >= text.size() || !isWordChar(text[pos]);
}

/// Whether a whitespace character ends right before `pos`. Besides ASCII white space this knows the
/// Unicode spaces people paste into a line (no-break space, the typographic spaces, ideographic space).
bool whitespaceBefore(std::string_view text, std::size_t pos) {
    if (pos == 0) {
        return false;
    }
    auto byte = [&](std::size_t back) { return static_cast<unsigned char>(text[pos - back]); };
    switch (byte(1)) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        break;
    }
    if (pos >= 2 && byte(2) == 0xC2 && byte(1) == 0xA0) {
        return true; // U+00A0
    }
    if (pos < 3) {
        return false;
    }
    unsigned lead = byte(3), mid = byte(2), last = byte(1);
    if (lead == 0xE2 && mid == 0x80) {
        return last <= 0x8A || last == 0xA8 || last == 0xA9 || last == 0xAF; // U+2000–200A, 2028, 2029, 202F
    }
    return (lead == 0xE1 && mid == 0x9A && last == 0x80) || // U+1680
           (lead == 0xE2 && mid == 0x81 && last == 0x9F) || // U+205F
           (lead == 0xE3 && mid == 0x80 && last == 0x80) || // U+3000
           (lead == 0xEF && mid == 0xBB && last == 0xBF);   // U+FEFF
}

// Each matcher looks at the sigil at `pos` and answers the token's length, 0 when there is none.

std::size_t matchTag(std::string_view text, std::size_t pos) {
    std::size_t end = pos + 1;
    if (end >= text.size() || !isWordChar(text[end])) {
        return 0;
    }
    ++end;
    while (end < text.size() && (isWordChar(text[end]) || text[end] == '-')) {
        ++end;
    }
    return end - pos;
}

struct PriorityAlias {
    std::string_view alias;
    Priority priority;
};

// Tried in this order, so the longer spelling wins where both would fit.
constexpr std::array<PriorityAlias, 7> PRIORITY_ALIASES = {{{"high", Priority::High},
                                                            {"h", Priority::High},
                                                            {"medium", Priority::Medium},
                                                            {"med", Priority::Medium},
                                                            {"m", Priority::Medium},
                                                            {"low", Priority::Low},
                                                            {"l", Priority::Low}}};

struct PriorityMatch {
    std::size_t length = 0;
    Priority priority = Priority::Medium;
};

PriorityMatch matchPriority(std::string_view text, std::size_t pos) {
    for (const PriorityAlias& entry : PRIORITY_ALIASES) {
        std::size_t end = pos + 1 + entry.alias.size();
        if (hasWordAt(text, pos + 1, entry.alias) && boundaryAt(text, end)) {
            return {end - pos, entry.priority};
        }
    }
    return {};
}

enum class MentionPlace { AfterWhitespace, Anywhere };

std::size_t matchMention(std::string_view text, std::size_t pos, MentionPlace place) {
    if (place == MentionPlace::AfterWhitespace && pos != 0 && !whitespaceBefore(text, pos)) {
        return 0;
    }
    // A login: word characters, with single hyphens inside ("@octo-cat"), as GitHub spells logins. A hyphen
    // at the end or a second one in a row ends the mention before it.
    const auto wordRun = [&text](std::size_t at) {
        while (at < text.size() && isWordChar(text[at])) {
            ++at;
        }
        return at;
    };
    std::size_t end = wordRun(pos + 1);
    if (end == pos + 1) {
        return 0;
    }
    while (end + 1 < text.size() && text[end] == '-' && isWordChar(text[end + 1])) {
        end = wordRun(end + 1);
    }
    return end - pos;
}

enum class DateWord { Today, Tomorrow, Tmr, Yesterday, Mon, Tue, Wed, Thu, Fri, Sat, Sun };

constexpr std::array<std::string_view, 11> DATE_WORDS = {
    "today", "tomorrow", "tmr", "yesterday", "mon", "tue", "wed", "thu", "fri", "sat", "sun"};

/// Digits and hyphens in the shape of `shape` ('9' a digit, '-' a hyphen) at `pos`.
bool hasShapeAt(std::string_view text, std::size_t pos, std::string_view shape) {
    if (text.size() - pos < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        char c = text[pos + i];
        if (shape[i] == '9' ? !isDigit(c) : c != shape[i]) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view DAY_FIRST_SHAPE = "99-99-9999";
constexpr std::string_view YEAR_FIRST_SHAPE = "9999-99-99";

enum class DateEnd { WordBoundary, Anything };

struct DateMatch {
    std::size_t length = 0; ///< including the "/"
    bool isWord = false;
};

DateMatch matchDate(std::string_view text, std::size_t pos, DateEnd dateEnd) {
    std::size_t start = pos + 1;
    std::size_t valueLength = 0;
    bool isWord = false;
    if (start < text.size() && isDigit(text[start])) {
        if (hasShapeAt(text, start, DAY_FIRST_SHAPE)) {
            valueLength = DAY_FIRST_SHAPE.size();
        } else if (hasShapeAt(text, start, YEAR_FIRST_SHAPE)) {
            valueLength = YEAR_FIRST_SHAPE.size();
        }
    } else {
        // No date word is a prefix of another, so the first that fits is the only candidate.
        for (std::string_view word : DATE_WORDS) {
            if (hasWordAt(text, start, word)) {
                valueLength = word.size();
                isWord = true;
                break;
            }
        }
    }
    if (valueLength == 0 || (dateEnd == DateEnd::WordBoundary && !boundaryAt(text, start + valueLength))) {
        return {};
    }
    return {valueLength + 1, isWord};
}

/// Copies `in` to `out` without the tokens that `match` finds at `sigil`, handing each removed token to
/// `onToken`. `match` answers a token's length at a sigil, 0 when there is none.
template <typename Match, typename OnToken>
void removeTokens(std::string_view in, char sigil, std::string& out, Match&& match, OnToken&& onToken) {
    out.clear();
    std::size_t copied = 0;
    std::size_t at = in.find(sigil);
    while (at != std::string_view::npos) {
        std::size_t length = match(in, at);
        if (length == 0) {
            at = in.find(sigil, at + 1);
            continue;
        }
        out.append(in.substr(copied, at - copied));
        onToken(in.substr(at, length));
        copied = at + length;
        at = in.find(sigil, copied);
    }
    out.append(in.substr(copied));
}

std::optional<TimeMs> resolveNumeric(std::string_view value, const Calendar& calendar) {
    auto number = [&](std::size_t from, std::size_t count) {
        int n = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            n = n * 10 + (value[i] - '0');
        }
        return n;
    };
    // Years below 100 are read as written (0050 is the year 50), never shifted into the 1900s.
    if (hasShapeAt(value, 0, DAY_FIRST_SHAPE)) {
        return calendar.midnightOf({number(6, 4), number(3, 2), number(0, 2)});
    }
    return calendar.midnightOf({number(0, 4), number(5, 2), number(8, 2)});
}

/// Calendar days between two local midnights; a 23- or 25-hour day still counts as one.
long long daysBetween(TimeMs fromMidnight, TimeMs toMidnight) {
    // Rounds to the nearest day (halves upwards), with floor division so negative distances round alike.
    TimeMs shifted = toMidnight - fromMidnight + DAY_MS / 2;
    TimeMs days = shifted / DAY_MS;
    if (shifted % DAY_MS < 0) {
        --days;
    }
    return days;
}

std::string labelForDistance(long long days, TimeMs dueDate, const Calendar& calendar) {
    if (days == -1) {
        return "yesterday";
    }
    if (days < -1) {
        return "overdue";
    }
    if (days == 0) {
        return "today";
    }
    if (days == 1) {
        return "tomorrow";
    }
    if (days < 7) {
        return std::string(weekdayName(calendar.weekday(dueDate)));
    }
    return formatDate(dueDate, calendar);
}

void appendPadded(std::string& out, int value, int width) {
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out.push_back('-');
    }
    for (int i = count; i < width; ++i) {
        out.push_back('0');
    }
    while (count > 0) {
        out.push_back(digits[--count]);
    }
}

const char* priorityClass(Priority priority) {
    switch (priority) {
    case Priority::High:
        return "token-priority-high";
    case Priority::Medium:
        return "token-priority-med";
    case Priority::Low:
        return "token-priority-low";
    }
    return "token-priority-med";
}

} // namespace

ParsedLine parseLine(std::string_view line, const DateContext& today) {
    ParsedLine parsed;
    std::string first;
    std::string second;
    first.reserve(line.size());
    second.reserve(line.size());

    removeTokens(line, '#', first, matchTag, [&](std::string_view token) {
        std::string tag = asciiLower(token.substr(1));
        for (const std::string& known : parsed.tags) {
            if (known == tag) {
                return;
            }
        }
        parsed.tags.push_back(std::move(tag));
    });

    removeTokens(
        first, '!', second,
        [](std::string_view text, std::size_t pos) { return matchPriority(text, pos).length; },
        [&](std::string_view token) { parsed.priority = priorityFromAlias(token.substr(1)); });

    std::string_view lastMention;
    removeTokens(
        second, '@', first,
        [](std::string_view text, std::size_t pos) {
            return matchMention(text, pos, MentionPlace::AfterWhitespace);
        },
        [&](std::string_view token) { lastMention = token.substr(1); });
    if (!lastMention.empty()) {
        parsed.assignee = asciiLower(lastMention);
    }

    // Only the last date counts, so only it is resolved; nothing after this pass reads the text.
    std::string_view text = first;
    std::string_view lastDate;
    for (std::size_t at = text.find('/'); at != std::string_view::npos;) {
        DateMatch found = matchDate(text, at, DateEnd::WordBoundary);
        if (found.length == 0) {
            at = text.find('/', at + 1);
            continue;
        }
        lastDate = text.substr(at + 1, found.length - 1);
        at = text.find('/', at + found.length);
    }
    if (!lastDate.empty()) {
        parsed.dueDate = resolveDate(lastDate, today);
    }
    return parsed;
}

std::string normalizeLine(std::string_view line, const DateContext& today) {
    std::string out;
    out.reserve(line.size() + 8);
    std::size_t copied = 0;
    for (std::size_t at = line.find('/'); at != std::string_view::npos;) {
        DateMatch found = matchDate(line, at, DateEnd::WordBoundary);
        if (found.length == 0) {
            at = line.find('/', at + 1);
            continue;
        }
        if (found.isWord) {
            if (auto date = resolveDate(line.substr(at + 1, found.length - 1), today)) {
                out.append(line.substr(copied, at - copied));
                out.push_back('/');
                out.append(formatDate(*date, *today.calendar));
                copied = at + found.length;
            }
        }
        at = line.find('/', at + found.length);
    }
    out.append(line.substr(copied));
    return out;
}

Task commitLine(const Task& task, std::string_view line, const DateContext& today) {
    // The fields come from the line as typed: only relative dates change in the normalised title, and
    // they resolve to the same day either way.
    ParsedLine parsed = parseLine(line, today);
    Task committed = task;
    committed.title = normalizeLine(trimAsciiSpace(line), today);
    committed.tags = std::move(parsed.tags);
    committed.priority = parsed.priority;
    committed.dueDate = parsed.dueDate;
    committed.assignee = std::move(parsed.assignee);
    committed.updatedAt = today.now;
    return committed;
}

std::optional<TimeMs> resolveDate(std::string_view word, const DateContext& today) {
    assert(today.calendar && "date work needs a calendar");
    const Calendar& calendar = *today.calendar;
    if (word.size() == DAY_FIRST_SHAPE.size() &&
        (hasShapeAt(word, 0, DAY_FIRST_SHAPE) || hasShapeAt(word, 0, YEAR_FIRST_SHAPE))) {
        return resolveNumeric(word, calendar);
    }
    for (std::size_t i = 0; i < DATE_WORDS.size(); ++i) {
        if (word.size() != DATE_WORDS[i].size() || !hasWordAt(word, 0, DATE_WORDS[i])) {
            continue;
        }
        auto dateWord = static_cast<DateWord>(i);
        switch (dateWord) {
        case DateWord::Today:
            return calendar.startOfDay(today.now);
        case DateWord::Tomorrow:
        case DateWord::Tmr:
            return calendar.addDays(today.now, 1);
        case DateWord::Yesterday:
            return calendar.addDays(today.now, -1);
        case DateWord::Mon:
        case DateWord::Tue:
        case DateWord::Wed:
        case DateWord::Thu:
        case DateWord::Fri:
        case DateWord::Sat:
        case DateWord::Sun: {
            // Weekday numbers count from Sunday; the words are listed from Monday.
            int target = (static_cast<int>(dateWord) - static_cast<int>(DateWord::Mon) + 1) % 7;
            int ahead = target - calendar.weekday(today.now);
            if (ahead <= 0) {
                ahead += 7; // today's own weekday means the same day next week
            }
            return calendar.addDays(today.now, ahead);
        }
        }
    }
    return std::nullopt;
}

std::optional<Priority> priorityFromAlias(std::string_view alias) {
    for (const PriorityAlias& entry : PRIORITY_ALIASES) {
        if (alias.size() == entry.alias.size() && hasWordAt(alias, 0, entry.alias)) {
            return entry.priority;
        }
    }
    return std::nullopt;
}

std::string formatDate(TimeMs date, const Calendar& calendar) {
    LocalDate day = calendar.dateOf(date);
    std::string out;
    out.reserve(10);
    appendPadded(out, day.day, 2);
    out.push_back('-');
    appendPadded(out, day.month, 2);
    out.push_back('-');
    appendPadded(out, day.year, 4);
    return out;
}

std::string_view weekdayName(int weekday) {
    static constexpr std::array<std::string_view, 7> NAMES = {"sunday",   "monday", "tuesday", "wednesday",
                                                              "thursday", "friday", "saturday"};
    return weekday >= 0 && weekday < 7 ? NAMES[static_cast<std::size_t>(weekday)] : std::string_view{};
}

std::string dueLabel(TimeMs dueDate, const DateContext& today) {
    const Calendar& calendar = *today.calendar;
    long long days = daysBetween(calendar.startOfDay(today.now), calendar.startOfDay(dueDate));
    return labelForDistance(days, dueDate, calendar);
}

bool isOverdue(TimeMs dueDate, const DateContext& today) {
    const Calendar& calendar = *today.calendar;
    return calendar.startOfDay(dueDate) < calendar.startOfDay(today.now);
}

std::vector<TitlePiece> splitTitle(std::string_view title, Status status, const DateContext& today) {
    const Calendar& calendar = *today.calendar;
    std::optional<TimeMs> todayMidnight;
    std::vector<TitlePiece> pieces;
    std::size_t plainFrom = 0;
    std::size_t at = 0;
    auto addToken = [&](std::size_t length, std::string shown, const char* styleClass) {
        if (at > plainFrom) {
            pieces.push_back({std::string(title.substr(plainFrom, at - plainFrom)), ""});
        }
        pieces.push_back({std::move(shown), styleClass});
        at += length;
        plainFrom = at;
    };
    auto asTyped = [&](std::size_t length) { return std::string(title.substr(at, length)); };

    while (at < title.size()) {
        switch (title[at]) {
        case '#':
            if (std::size_t length = matchTag(title, at)) {
                addToken(length, asTyped(length), "token-tag");
                continue;
            }
            break;
        case '!':
            if (PriorityMatch found = matchPriority(title, at); found.length != 0) {
                addToken(found.length, asTyped(found.length), priorityClass(found.priority));
                continue;
            }
            break;
        case '@':
            // Drawn wherever it stands, also inside other text, unlike the mention the line's fields take.
            if (std::size_t length = matchMention(title, at, MentionPlace::Anywhere)) {
                addToken(length, asTyped(length), "token-mention");
                continue;
            }
            break;
        case '/':
            if (DateMatch found = matchDate(title, at, DateEnd::Anything); found.length != 0) {
                // Resolved dates are local midnights already, so one distance gives label and style.
                auto date = resolveDate(title.substr(at + 1, found.length - 1), today);
                if (!date) {
                    addToken(found.length, asTyped(found.length), "token-due");
                    continue;
                }
                if (!todayMidnight) {
                    todayMidnight = calendar.startOfDay(today.now);
                }
                long long days = daysBetween(*todayMidnight, *date);
                std::string label = labelForDistance(days, *date, calendar);
                if (isDone(status)) {
                    // A finished task is not late: show the date itself rather than "overdue".
                    addToken(found.length, "/" + (days < -1 ? formatDate(*date, calendar) : label),
                             "token-due");
                } else if (*date < *todayMidnight) {
                    addToken(found.length, "/" + label, "token-due-overdue");
                } else if (days == 0) {
                    addToken(found.length, "/" + label, "token-due-today");
                } else {
                    addToken(found.length, "/" + label, "token-due");
                }
                continue;
            }
            break;
        default:
            break;
        }
        ++at;
    }
    if (title.size() > plainFrom) {
        pieces.push_back({std::string(title.substr(plainFrom)), ""});
    }
    return pieces;
}

} // namespace nubo
