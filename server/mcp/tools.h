#pragma once

// The tools an assistant calls over /mcp: reading the user's buckets and tasks, and changing them with
// the same rules as the outliner (token grammar, status carried up, tree invariants).

#include "base/json.h"
#include "core/host.h"
#include "mcp/task_access.h"
#include "storage/storage.h"
#include "time/zone_calendar.h"

#include <cstddef>
#include <functional>
#include <string>

namespace nubo::server {

/// Limits on one call, so one request cannot hold a room for long or flood a bucket.
inline constexpr std::size_t MCP_MAX_TASKS_PER_CALL = 50;
inline constexpr std::size_t MCP_MAX_TITLE_BYTES = 2000;
inline constexpr std::size_t MCP_MAX_NOTES_BYTES = 100000;
inline constexpr std::size_t MCP_MAX_QUERY_BYTES = 500;
inline constexpr int MCP_DEFAULT_FIND_LIMIT = 20;
inline constexpr int MCP_MAX_FIND_LIMIT = 100;

/// A tool's answer: structured content with a text rendering, or a failure the assistant can correct.
struct ToolResult {
    Json structured;
    std::string text;
    bool isError = false;
};

class AssistantTools {
public:
    AssistantTools(Storage& storage, TaskAccess& tasks, const Clock& clock, UserCalendars& calendars,
                   IdSource& ids);

    /// The tool descriptions for tools/list.
    const Json& descriptions() const { return descriptions_; }
    bool has(const std::string& name) const;

    /// Runs a tool for the user `uid`; `done` is called exactly once, possibly on another thread.
    void call(const std::string& uid, const std::string& name, const Json& arguments,
              std::function<void(ToolResult)> done);

private:
    Storage& storage_;
    TaskAccess& tasks_;
    const Clock& clock_;
    UserCalendars& calendars_;
    IdSource& ids_;
    Json descriptions_;
};

/// Notes as the outliner keeps them (an HTML fragment) from plain text, one paragraph a line; nothing for
/// blank text.
std::optional<std::string> notesFromText(std::string_view text);
/// The text of a notes fragment: tags dropped, block ends as line breaks, entities decoded.
std::string notesToText(std::string_view html);

} // namespace nubo::server
