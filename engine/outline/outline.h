#pragma once

// Outlines in and out of nubo: OPML 2.0, Markdown task lists, plain indented text and our own JSON. One
// implementation for the server's import and export and the page's paste. Every reader treats its input
// as hostile: it is bounded in size, nesting and count, runs in time linear in its input, expands no
// entity beyond XML's five, and answers an error instead of a partial outline, so a failed import
// writes nothing.

#include "core/host.h"
#include "core/task.h"
#include "core/task_json.h"
#include "core/tokens.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo {

enum class OutlineFormat { Opml, Markdown, Text, Json };

/// "opml", "markdown", "text", "json".
std::string_view outlineFormatName(OutlineFormat format);
std::optional<OutlineFormat> parseOutlineFormat(std::string_view name);

/// What a reader accepts. Nesting counts levels: a top-level item alone is one level.
struct OutlineLimits {
    std::size_t maxBytes = std::size_t{10} * 1024 * 1024;
    int maxLevels = 1000;
    std::size_t maxItems = 50000;
};

/// One item of an outline as read, before it becomes a task. Fields a format does not carry stay empty
/// and are then derived from the title as for a typed line.
struct OutlineItem {
    /// Relative nesting: the outline's shallowest items are at 0, and no item is more than one level
    /// below the item before it.
    int depth = 0;
    std::string title;
    std::optional<Status> status;
    /// HTML fragment, as notes are stored.
    std::optional<std::string> notes;
    /// Token fields written beside the title (OPML attributes); folded into the title as tokens.
    std::optional<Priority> priority;
    std::optional<std::string> dueText;
    std::vector<std::string> tags;
    std::optional<std::string> assignee;
    /// A whole stored record (JSON backups): its fields are taken as they are.
    std::optional<Task> record;
};

/// Reads an outline. The error says what is wrong in words a person can act on.
ReadResult<std::vector<OutlineItem>> readOutline(std::string_view text, OutlineFormat format,
                                                 const OutlineLimits& limits = {});

/// The format a pasted text most likely is: OPML for an XML text, Markdown when a line is a list item,
/// else plain indented text.
OutlineFormat detectOutlineFormat(std::string_view text);

/// True when a pasted text holds more than one line, so it is an outline and not a title.
bool isMultiLineText(std::string_view text);

/// Where imported tasks go: their top-level items at `depth` under `parentId`, positions after
/// `posAfter` and before `posBefore` (either may be absent).
struct OutlinePlacement {
    int depth = 0;
    std::optional<std::string> parentId;
    std::optional<double> posAfter;
    std::optional<double> posBefore;
};

/// Turns read items into new tasks with fresh ids, in display order. Titles go through the token grammar
/// as typed lines do (in `today`'s time zone); stored records keep their fields apart from id, tree and
/// position.
TaskList outlineToTasks(const std::vector<OutlineItem>& items, const OutlinePlacement& placement,
                        const DateContext& today, IdSource& ids);

/// The bucket's tasks as an OPML 2.0 document titled `name`.
std::string writeOpml(std::string_view name, const TaskList& tasks, const Calendar& calendar);
/// The tasks as a nested Markdown task list, notes as indented text.
std::string writeMarkdown(const TaskList& tasks);

/// The text of a notes fragment: paragraphs and list items on their own lines, entities decoded.
std::string notesHtmlToText(std::string_view html);
/// Plain lines as a notes fragment, one paragraph each; nothing for blank text.
std::optional<std::string> notesTextToHtml(std::string_view text);

} // namespace nubo
