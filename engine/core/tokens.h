#pragma once

// The inline token grammar of a task's line: tags (#), priority (!), mention (@) and due date (/).
// All local-time work goes through the Calendar, so WebAssembly uses the page's Date.

#include "core/host.h"
#include "core/task.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

/// "Today" for date work: the current time and the calendar that knows the local time zone.
struct DateContext {
    TimeMs now = 0;
    const Calendar* calendar = nullptr;
};

/// The fields a committed line yields.
struct ParsedLine {
    std::vector<std::string> tags;
    std::optional<Priority> priority;
    std::optional<TimeMs> dueDate;
    std::optional<std::string> assignee;
    bool operator==(const ParsedLine&) const = default;
};

/// The fields of a line: tags, then priority, then mention, then date tokens, each pass on what the
/// earlier ones left.
ParsedLine parseLine(std::string_view line, const DateContext& today);

/// The line with every relative date word (today, tmr, fri, …) replaced by "/" and its DD-MM-YYYY date.
std::string normalizeLine(std::string_view line, const DateContext& today);

/// `task` with a typed line committed to it: the title is the line trimmed of ASCII white space, with
/// its relative dates made fixed; tags, priority, due date and assignee are what the line says (cleared
/// when it says nothing); updatedAt = today.now. Every other field is kept.
Task commitLine(const Task& task, std::string_view line, const DateContext& today);

/// A date word or numeric date (DD-MM-YYYY or YYYY-MM-DD), any letter case, without the "/".
std::optional<TimeMs> resolveDate(std::string_view word, const DateContext& today);

/// The priority of an alias: high, h, medium, med, m, low, l (lowercase).
std::optional<Priority> priorityFromAlias(std::string_view alias);

/// DD-MM-YYYY.
std::string formatDate(TimeMs date, const Calendar& calendar);

/// "sunday" … "saturday" for weekday numbers 0 … 6; empty for any other number.
std::string_view weekdayName(int weekday);

/// "yesterday", "overdue", "today", "tomorrow", a weekday name, or DD-MM-YYYY.
std::string dueLabel(TimeMs dueDate, const DateContext& today);

/// True when the due day is before today.
bool isOverdue(TimeMs dueDate, const DateContext& today);

/// One piece of a title as rows draw it: plain text (empty style class) or a token with its class.
struct TitlePiece {
    std::string text;
    std::string styleClass;
    bool operator==(const TitlePiece&) const = default;
};

/// A stored title cut into plain text and styled tokens, with due dates shown as labels.
std::vector<TitlePiece> splitTitle(std::string_view title, Status status, const DateContext& today);

} // namespace nubo
