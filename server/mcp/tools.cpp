/*
 * Implements the assistant tools behind tools/list and tools/call. A constant table of specs,
 * whose schemas hold $TASK and $STATUS placeholders expanded into shared JSON schemas, yields the
 * descriptions once, and AssistantTools::call dispatches by name. Argument checks throw ToolError
 * with a message the assistant can act on; call catches those raised before an edit starts, and
 * guarded catches those raised inside an edit body. Read tools answer at once from lists read
 * through TaskAccess, while write tools hand a RoomEdit body to the room, fill a shared ToolResult
 * as it runs and answer from the edit's done callback. Notes cross between plain text and HTML
 * paragraphs in both directions.
 */
#include "mcp/tools.h"

#include "base/ascii_text.h"
#include "core/tokens.h"
#include "core/tree.h"
#include "core/tree_edits.h"
#include "search/next_ranking.h"
#include "search/search.h"
#include "search/search_index.h"
#include "search/search_query.h"
#include "sync/changes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <unordered_map>

namespace nubo::server {

namespace {

// A call the assistant can correct: the message says what to change. Thrown only inside this file and
// always caught before it reaches a room or the transport.
struct ToolError {
    // The text handed back to the assistant as an error result, so it names the argument and what
    // to send instead.
    std::string message;
};

// Throws rather than returns, so a check deep inside a helper ends the whole tool call or edit
// body at once.
[[noreturn]] void fail(std::string message) {
    throw ToolError{std::move(message)};
}

// --- Schemas -----------------------------------------------------------------------------------------

constexpr std::string_view TASK_SUMMARY_SCHEMA = R"({
  "type": "object",
  "properties": {
    "id": {"type": "string"},
    "bucketId": {"type": "string"},
    "title": {"type": "string", "description": "The task's line, tokens included"},
    "status": {"type": "string", "enum": ["draft", "todo", "in_progress", "complete", "released"]},
    "tags": {"type": "array", "items": {"type": "string"}},
    "priority": {"type": ["string", "null"], "enum": ["high", "medium", "low", null]},
    "dueDate": {"type": ["string", "null"], "description": "DD-MM-YYYY"},
    "assignee": {"type": ["string", "null"]},
    "ancestors": {"type": "array", "items": {"type": "string"},
                  "description": "Titles of the parent chain, outermost first"}
  },
  "required": ["id", "bucketId", "title", "status", "tags", "priority", "dueDate", "assignee", "ancestors"]
})";

// Spliced in wherever a schema says $STATUS, so every status field lists the same five names
// requiredStatus's message gives.
constexpr std::string_view STATUS_SCHEMA =
    R"({"type": "string", "enum": ["draft", "todo", "in_progress", "complete", "released"]})";

// Replaces every $TASK with the summary schema and every $STATUS with the status schema; each
// search restarts from the front, which ends because neither inserted schema holds a placeholder.
// 5 and 7 are the lengths of "$TASK" and "$STATUS".
std::string withSummary(std::string_view text) {
    std::string out(text);
    for (std::size_t at; (at = out.find("$TASK")) != std::string::npos;) {
        out.replace(at, 5, TASK_SUMMARY_SCHEMA);
    }
    for (std::size_t at; (at = out.find("$STATUS")) != std::string::npos;) {
        out.replace(at, 7, STATUS_SCHEMA);
    }
    return out;
}

// One tool as tools/list describes it: input and output are JSON Schema text that may hold the
// placeholders, and the three flags become the readOnly, destructive and idempotent hints.
struct ToolSpec {
    const char* name;
    const char* title;
    const char* description;
    std::string_view input;
    std::string_view output;
    bool readOnly;
    bool destructive;
    bool idempotent;
};

// Appended to the descriptions of add_tasks and update_tasks, the two tools that parse a typed
// line.
constexpr std::string_view TOKENS_HELP =
    "Inline tokens in a line set fields: #tag, !high / !medium / !low (or !h !m !l), @name for the "
    "assignee, and a due date /today, /tomorrow, /mon…/sun, /DD-MM-YYYY or /YYYY-MM-DD.";

// The order here is the order tools/list shows; has searches this table too, so a tool is callable
// only when it is listed here and also dispatched in call.
const ToolSpec TOOL_SPECS[] = {
    {"list_buckets", "List buckets",
     "Lists the user's buckets (task lists) with their ids, names, member counts and task counts. Call "
     "this first to learn the bucketId the other tools take.",
     R"({"type": "object", "properties": {}, "additionalProperties": false})",
     R"({"type": "object", "properties": {"buckets": {"type": "array", "items": {"type": "object",
        "properties": {"bucketId": {"type": "string"}, "name": {"type": "string"},
                       "isOwner": {"type": "boolean"}, "memberCount": {"type": "integer"},
                       "taskCount": {"type": "integer"}},
        "required": ["bucketId", "name", "isOwner", "memberCount", "taskCount"]}}},
        "required": ["buckets"]})",
     true, false, true},
    {"find_tasks", "Find tasks",
     "Searches tasks in one bucket, or in all of the user's buckets when bucketId is left out. The query "
     "uses the command-bar syntax: free words (fuzzy, ranked), #tag, !high/!medium/!low, and /today, "
     "/tomorrow, /yesterday, /overdue, /mon…/sun or /DD-MM-YYYY for due dates. An empty query lists every "
     "task in outline order. Page with limit and the nextCursor of the previous answer.",
     R"({"type": "object", "properties": {
        "bucketId": {"type": "string", "description": "Leave out to search every bucket"},
        "query": {"type": "string", "maxLength": 500},
        "statuses": {"type": "array", "items": $STATUS, "description": "Keep only tasks with one of these"},
        "limit": {"type": "integer", "minimum": 1, "maximum": 100, "default": 20},
        "cursor": {"type": "string", "description": "nextCursor from the previous page"}},
        "additionalProperties": false})",
     R"({"type": "object", "properties": {"tasks": {"type": "array", "items": $TASK},
        "totalCount": {"type": "integer"}, "nextCursor": {"type": ["string", "null"]}},
        "required": ["tasks", "totalCount", "nextCursor"]})",
     true, false, true},
    {"get_task", "Get a task",
     "Returns one task with its notes (as HTML and as plain text), its place in the tree and its times.",
     R"({"type": "object", "properties": {"taskId": {"type": "string"},
        "bucketId": {"type": "string", "description": "Optional; found from the task id when left out"}},
        "required": ["taskId"], "additionalProperties": false})",
     R"({"type": "object", "properties": {"task": {"allOf": [$TASK, {"type": "object", "properties": {
        "notesHtml": {"type": ["string", "null"]}, "notesText": {"type": "string"},
        "depth": {"type": "integer"}, "parentId": {"type": ["string", "null"]},
        "childCount": {"type": "integer"}, "createdAt": {"type": "number"}, "updatedAt": {"type": "number"}},
        "required": ["notesHtml", "notesText", "depth", "parentId", "childCount", "createdAt", "updatedAt"]}]}},
        "required": ["task"]})",
     true, false, true},
    {"add_tasks", "Add tasks",
     "Adds up to 50 tasks. Each is one line of text parsed exactly as typed in the outliner; relative "
     "dates become fixed DD-MM-YYYY dates. Place a task under parentId (as its last child), right after "
     "the sibling afterId, or at the end of the bucket when neither is given. Several tasks with the same "
     "placement keep their order.",
     R"({"type": "object", "properties": {
        "bucketId": {"type": "string", "description": "Needed unless a task names parentId or afterId, or the user has one bucket"},
        "tasks": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "object", "properties": {
          "text": {"type": "string", "maxLength": 2000, "description": "One line, e.g. \"Ship it /tomorrow #ops !high\""},
          "parentId": {"type": "string"}, "afterId": {"type": "string"},
          "notes": {"type": "string", "description": "Plain text; each line becomes a paragraph"},
          "status": $STATUS},
          "required": ["text"], "additionalProperties": false}}},
        "required": ["tasks"], "additionalProperties": false})",
     R"({"type": "object", "properties": {"tasks": {"type": "array", "items": $TASK}}, "required": ["tasks"]})",
     false, false, false},
    {"update_tasks", "Update tasks",
     "Changes the title, status or notes of up to 50 tasks of one bucket. A new title is parsed like a "
     "typed line. A status change carries up: a parent whose children now all share a status takes it, "
     "and so on upwards; such ancestors are listed in alsoChanged. notes null clears the notes.",
     R"({"type": "object", "properties": {
        "bucketId": {"type": "string", "description": "Optional; found from the first task id when left out"},
        "updates": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "object", "properties": {
          "taskId": {"type": "string"}, "title": {"type": "string", "maxLength": 2000},
          "status": $STATUS, "notes": {"type": ["string", "null"]}},
          "required": ["taskId"], "additionalProperties": false}}},
        "required": ["updates"], "additionalProperties": false})",
     R"({"type": "object", "properties": {"tasks": {"type": "array", "items": $TASK},
        "alsoChanged": {"type": "array", "items": $TASK}}, "required": ["tasks", "alsoChanged"]})",
     false, false, true},
    {"move_task", "Move a task",
     "Moves a task with its whole subtree. afterId: right after that task, as its sibling. parentId: as "
     "the last child of that task (null: top level). Both: afterId must be a child of parentId; afterId "
     "null with a parentId makes it the first child.",
     R"({"type": "object", "properties": {
        "taskId": {"type": "string"}, "bucketId": {"type": "string"},
        "parentId": {"type": ["string", "null"]}, "afterId": {"type": ["string", "null"]}},
        "required": ["taskId"], "additionalProperties": false})",
     R"({"type": "object", "properties": {"task": $TASK, "movedCount": {"type": "integer"}},
        "required": ["task", "movedCount"]})",
     false, false, true},
    {"delete_tasks", "Delete tasks",
     "Deletes up to 50 tasks of one bucket together with all their subtasks. This cannot be undone from "
     "here. A bucket keeps at least one task.",
     R"({"type": "object", "properties": {
        "taskIds": {"type": "array", "minItems": 1, "maxItems": 50, "items": {"type": "string"}},
        "bucketId": {"type": "string", "description": "Optional; found from the first task id when left out"}},
        "required": ["taskIds"], "additionalProperties": false})",
     R"({"type": "object", "properties": {"deletedIds": {"type": "array", "items": {"type": "string"}}},
        "required": ["deletedIds"]})",
     false, true, true},
    {"next_tasks", "Suggest next tasks",
     "The tasks worth doing next, best first, as the outliner's Next view ranks them: started or overdue "
     "work, then what is due today, then the rest, by priority and due date. One bucket, or every bucket "
     "when bucketId is left out.",
     R"({"type": "object", "properties": {"bucketId": {"type": "string"}}, "additionalProperties": false})",
     R"({"type": "object", "properties": {"tasks": {"type": "array", "items": $TASK}}, "required": ["tasks"]})",
     true, false, true},
};

// Expands the placeholders, then parses; a failure aborts the process, and since the descriptions
// are built in the AssistantTools constructor, that happens at start-up.
Json parseSchema(std::string_view text) {
    auto parsed = parseJson(withSummary(text));
    if (!parsed) {
        // Written above by hand; a typo must show at start-up, not as a silent missing schema.
        std::fprintf(stderr, "nubo-server: a tool schema does not parse: %s\n", parsed.error.c_str());
        std::abort();
    }
    return std::move(*parsed.value);
}

// Builds the tools/list array once; the annotation title repeats the tool title and openWorldHint
// is false for every tool.
Json buildDescriptions() {
    Json tools = Json::array();
    for (const ToolSpec& spec : TOOL_SPECS) {
        std::string description = spec.description;
        if (std::string_view(spec.name) == "add_tasks" || std::string_view(spec.name) == "update_tasks") {
            description += " ";
            description += TOKENS_HELP;
        }
        tools.push(Json(Json::Object{
            {"name", spec.name},
            {"title", spec.title},
            {"description", description},
            {"inputSchema", parseSchema(spec.input)},
            {"outputSchema", parseSchema(spec.output)},
            {"annotations", Json(Json::Object{{"title", spec.title},
                                              {"readOnlyHint", spec.readOnly},
                                              {"destructiveHint", spec.destructive},
                                              {"idempotentHint", spec.idempotent},
                                              {"openWorldHint", false}})},
        }));
    }
    return tools;
}

// --- Arguments ---------------------------------------------------------------------------------------

void rejectUnknown(const Json& object, std::initializer_list<std::string_view> known,
                   std::string_view where) {
    // Checks each key against the allowed names and fails on the first stranger, listing what is
    // allowed: find_tasks given "q" is told the fields are bucketId, query, statuses, limit,
    // cursor.
    for (const auto& [key, value] : object.asObject()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            std::string allowed;
            for (auto name : known) {
                allowed += allowed.empty() ? "" : ", ";
                allowed += name;
            }
            std::string message(where);
            message.append(" has an unknown field \"").append(key).append("\"; the fields are: ");
            fail(message.append(allowed).append("."));
        }
    }
}

// Absent gives nullopt; present but not a string fails, naming the field as where.key.
std::optional<std::string> optionalString(const Json& object, std::string_view key, std::string_view where) {
    const Json* value = object.find(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->isString()) {
        fail(std::string(where) + "." + std::string(key) + " must be a string.");
    }
    return value->asString();
}

// Like optionalString, but absence fails too, with a message naming the missing key.
std::string requiredString(const Json& object, std::string_view key, std::string_view where) {
    auto value = optionalString(object, key, where);
    if (!value) {
        fail(std::string(where) + " needs \"" + std::string(key) + "\".");
    }
    return *value;
}

/// An array member of 1 to MCP_MAX_TASKS_PER_CALL entries.
const Json::Array& requiredBatch(const Json& object, std::string_view key) {
    // Missing, non-array and empty all fail with one message; a batch longer than
    // MCP_MAX_TASKS_PER_CALL fails asking for several calls.
    const Json* value = object.find(key);
    if (!value || !value->isArray() || value->asArray().empty()) {
        fail("\"" + std::string(key) + "\" must be a non-empty array.");
    }
    if (value->asArray().size() > MCP_MAX_TASKS_PER_CALL) {
        fail("\"" + std::string(key) + "\" has " + std::to_string(value->asArray().size()) +
             " entries; at most " + std::to_string(MCP_MAX_TASKS_PER_CALL) +
             " are accepted per call. Split the work into several calls.");
    }
    return value->asArray();
}

// A non-string value and an unknown name fail alike, with the list of accepted statuses.
Status requiredStatus(const Json& value, std::string_view where) {
    auto status = value.isString() ? parseStatus(value.asString()) : std::nullopt;
    if (!status) {
        fail(std::string(where) + " must be one of draft, todo, in_progress, complete, released.");
    }
    return *status;
}

/// A line fit to be a title: one line, not too long.
std::string checkedLine(const std::string& text, std::string_view where) {
    // The byte limit is checked on the text as sent, before trimming, so surrounding spaces count
    // toward it.
    if (text.size() > MCP_MAX_TITLE_BYTES) {
        fail(std::string(where) + " is " + std::to_string(text.size()) +
             " bytes; a task's line holds at most " + std::to_string(MCP_MAX_TITLE_BYTES) +
             ". Put longer text in notes.");
    }
    std::string line(trimAsciiSpace(text));
    // A line break left after trimming is refused rather than split, pointing the assistant to
    // notes or subtasks.
    if (line.find_first_of("\r\n") != std::string::npos) {
        fail(std::string(where) +
             " must be a single line; put further lines in notes or add them as subtasks.");
    }
    return line;
}

// null asks to clear the notes and gives nullopt; a string must fit MCP_MAX_NOTES_BYTES and
// becomes paragraphs, and a blank string also yields nullopt through notesFromText.
std::optional<std::string> checkedNotes(const Json& value, std::string_view where) {
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        fail(std::string(where) + " must be a string (or null to clear the notes).");
    }
    if (value.asString().size() > MCP_MAX_NOTES_BYTES) {
        fail(std::string(where) + " is " + std::to_string(value.asString().size()) +
             " bytes; notes hold at most " + std::to_string(MCP_MAX_NOTES_BYTES) + ".");
    }
    return notesFromText(value.asString());
}

// --- Tasks as the assistant sees them -------------------------------------------------------------

std::optional<std::size_t> indexOf(const TaskList& list, std::string_view id) {
    // Linear scan returning the first position whose task has the id.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->id == id) {
            return i;
        }
    }
    return std::nullopt;
}

// Shared wording for an id that names no task in the bucket; role says which argument held it,
// such as updates[3].taskId.
[[noreturn]] void failNoSuchTask(const std::string& id, std::string_view role) {
    fail("No task with id \"" + id + "\" (" + std::string(role) +
         ") in this bucket. Use find_tasks to look up task ids.");
}

std::size_t requiredIndex(const TaskList& list, const std::string& id, std::string_view role) {
    auto index = indexOf(list, id);
    if (!index) {
        failNoSuchTask(id, role);
    }
    return *index;
}

/// The engine's edit when it took it; otherwise the assistant's message for the refusal. `where`
/// prefixes the argument that named a missing task ("tasks[2]." or nothing); `taskRole` names the
/// argument holding the task the edit is about.
TreeEdit accepted(TreeEdit edit, const std::string& where, std::string_view taskRole = "taskId") {
    // An edit without an error passes through unchanged.
    if (!edit.error) {
        return edit;
    }
    // Each case ends in a [[noreturn]] fail, so none falls into the next; errorId is the task the
    // engine could not find, and where plus the role names the argument, such as
    // "tasks[2].parentId".
    switch (*edit.error) {
    case TreeEditError::NoSuchTask:
        failNoSuchTask(edit.errorId, where + std::string(taskRole));
    case TreeEditError::NoSuchParent:
        failNoSuchTask(edit.errorId, where + "parentId");
    case TreeEditError::NoSuchSibling:
        failNoSuchTask(edit.errorId, where + "afterId");
    case TreeEditError::IntoOwnSubtree:
        fail("A task cannot move under or after itself or one of its own subtasks.");
    case TreeEditError::WouldEmptyList:
        fail("This would delete every task of the bucket, and a bucket keeps at least one. Keep one "
             "task, or mark the last ones complete instead.");
    }
    // Reached only for an error value outside the cases above.
    fail("The edit was refused.");
}

// An empty optional becomes JSON null, as the output schemas allow for assignee, notesHtml and
// parentId.
Json nullable(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Turns tasks into the objects the $TASK schema describes and into one-line text for clients that
// read only text; it holds the date context so due dates are formatted through the caller's
// calendar.
class Renderer {
public:
    Renderer(const DateContext& today) : today_(today) {}

    Json summary(const std::string& bucketId, const TaskList& list, std::size_t index) const {
        const Task& task = *list[index];
        Json tags = Json::array();
        for (const auto& tag : task.tags) {
            tags.push(tag);
        }
        std::vector<std::string> chain;
        // Walks parentIndex to the top, nearest parent first; the reversal below puts the
        // outermost first, so a task under B under A gets ancestors [A, B].
        for (auto parent = parentIndex(list, index); parent; parent = parentIndex(list, *parent)) {
            chain.push_back(list[*parent]->title);
        }
        Json ancestors = Json::array();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            ancestors.push(*it);
        }
        return Json(Json::Object{
            {"id", task.id},
            {"bucketId", bucketId},
            {"title", task.title},
            {"status", statusName(task.status)},
            {"tags", std::move(tags)},
            {"priority", task.priority ? Json(priorityName(*task.priority)) : Json(nullptr)},
            {"dueDate", task.dueDate ? Json(formatDate(*task.dueDate, *today_.calendar)) : Json(nullptr)},
            {"assignee", nullable(task.assignee)},
            {"ancestors", std::move(ancestors)},
        });
    }

    /// One line per task, for assistants that read only text.
    static std::string line(const Json& summary) {
        std::string out =
            "- [" + summary.find("status")->asString() + "] " + summary.find("title")->asString();
        out += "  (id " + summary.find("id")->asString() + ")";
        const auto& ancestors = summary.find("ancestors")->asArray();
        if (!ancestors.empty()) {
            out += "  in: ";
            for (std::size_t i = 0; i < ancestors.size(); ++i) {
                out += (i ? " > " : "") + ancestors[i].asString();
            }
        }
        return out + "\n";
    }

    // Concatenates line for each summary, in array order.
    static std::string lines(const Json& summaries) {
        std::string out;
        for (const auto& summary : summaries.asArray()) {
            out += line(summary);
        }
        return out;
    }

private:
    DateContext today_;
};

// Lets stampChanged compare the two lists first, then diffs them into the change set the room
// applies; an empty error text marks success.
RoomEditResult changesFor(const TaskList& before, TaskList after) {
    stampChanged(before, after);
    return RoomEditResult{computeChanges(before, after), {}};
}

/// Runs an edit body that may fail with ToolError, turning the failure into the edit's error.
template <typename Body> RoomEdit guarded(Body body) {
    // The returned edit wraps the body, so a ToolError thrown while the room runs it comes back as
    // an empty change set carrying the message, which write turns into an error result.
    return [body = std::move(body)](const TaskList& list) -> RoomEditResult {
        try {
            return body(list);
        } catch (const ToolError& error) {
            return RoomEditResult{{}, error.message};
        }
    };
}

// Error results carry null structured content, so toolCallResult leaves structuredContent out.
ToolResult errorResult(std::string message) {
    return ToolResult{Json(nullptr), std::move(message), true};
}

} // namespace

// --- Notes ---------------------------------------------------------------------------------------------

std::optional<std::string> notesFromText(std::string_view text) {
    // Blank or whitespace-only text means no notes.
    if (trimAsciiSpace(text).empty()) {
        return std::nullopt;
    }
    std::string html;
    std::size_t start = 0;
    // Each line becomes one <p> with &, <, > and " escaped: "a\nb" gives <p>a</p><p>b</p>, and a
    // trailing newline adds an empty <p></p> because the loop runs once more with start equal to
    // the size.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // Drops the CR of a CRLF ending, so both line-ending styles give the same paragraphs.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        html += "<p>";
        for (char c : line) {
            switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            default:
                html += c;
            }
        }
        html += "</p>";
        start = end + 1;
    }
    return html;
}

// Tags are dropped, the closing tags of blocks and br become newlines, six entities are decoded
// and trailing newlines trimmed: "<p>a &amp; b</p><p>c</p>" gives "a & b\nc".
std::string notesToText(std::string_view html) {
    static const std::set<std::string, std::less<>> BLOCK_ENDS = {
        "/p", "br", "br/", "/li", "/h1", "/h2", "/h3", "/h4", "/h5", "/h6", "/pre", "/blockquote", "/div"};
    static const std::pair<std::string_view, std::string_view> ENTITIES[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            std::size_t close = html.find('>', i);
            // A '<' with no later '>' ends the text there; what follows it is dropped.
            if (close == std::string_view::npos) {
                break;
            }
            std::string name;
            // The name runs to the first space and is lowercased, so <br /> reads as br and </P>
            // as /p; attributes never reach the set lookup.
            for (std::size_t j = i + 1; j < close && html[j] != ' '; ++j) {
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[j])));
            }
            if (BLOCK_ENDS.count(name) != 0) {
                out += '\n';
            }
            i = close + 1;
            continue;
        }
        if (html[i] == '&') {
            bool decoded = false;
            for (const auto& [entity, text] : ENTITIES) {
                if (html.substr(i, entity.size()) == entity) {
                    out += text;
                    i += entity.size();
                    decoded = true;
                    break;
                }
            }
            // An '&' that starts none of the listed entities falls through and is copied as it is.
            if (decoded) {
                continue;
            }
        }
        out += html[i++];
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// --- The tools -----------------------------------------------------------------------------------------

AssistantTools::AssistantTools(Storage& storage, TaskAccess& tasks, const Clock& clock,
                               UserCalendars& calendars, IdSource& ids)
    : storage_(storage), tasks_(tasks), clock_(clock), calendars_(calendars), ids_(ids),
      descriptions_(buildDescriptions()) {}

// Matches the name against the spec table; the endpoint uses it to refuse unknown tools before
// calling.
bool AssistantTools::has(const std::string& name) const {
    return std::any_of(std::begin(TOOL_SPECS), std::end(TOOL_SPECS),
                       [&name](const ToolSpec& spec) { return name == spec.name; });
}

namespace {

/// One call's view of the user's buckets, and the finishing step every tool shares.
class Call {
public:
    // today is handed to the renderer as well, so summaries and query filters use the same date
    // and calendar.
    Call(Storage& storage, TaskAccess& tasks, const DateContext& today, std::string uid)
        : storage_(storage), tasks_(tasks), today_(today), render_(today), uid_(std::move(uid)) {}

    const Renderer& render() const { return render_; }
    const DateContext& today() const { return today_; }
    TaskAccess& tasks() { return tasks_; }
    const std::string& uid() const { return uid_; }

    // Reads the user's buckets from storage on first use and keeps them for the rest of the call,
    // so resolving a bucket and then scanning reads the listing once.
    const std::vector<BucketListing>& buckets() {
        if (!buckets_) {
            buckets_ = storage_.listBuckets(uid_);
        }
        return *buckets_;
    }

    /// The named bucket, when the user is a member of it.
    std::string memberBucket(const std::string& bucketId) {
        // Membership is decided by the user's own listing; an id not in it fails the same way
        // whether or not such a bucket exists.
        for (const auto& bucket : buckets()) {
            if (bucket.bucketId == bucketId) {
                return bucketId;
            }
        }
        fail("No bucket with id \"" + bucketId + "\" is yours. Call list_buckets for the ids you can use.");
    }

    /// The bucket named in the arguments, else the one holding `taskId`.
    std::string bucketFor(const std::optional<std::string>& bucketId, const std::string& taskId) {
        if (bucketId) {
            return memberBucket(*bucketId);
        }
        // Without a bucketId, each bucket's current list is read in listing order and the first
        // one holding the task wins.
        for (const auto& bucket : buckets()) {
            if (indexOf(tasks_.read(bucket.bucketId), taskId)) {
                return bucket.bucketId;
            }
        }
        fail("No task with id \"" + taskId +
             "\" in any of your buckets. Use find_tasks to look up task ids.");
    }

    /// The named bucket, else the user's only bucket.
    std::string bucketOrOnly(const std::optional<std::string>& bucketId) {
        if (bucketId) {
            return memberBucket(*bucketId);
        }
        // A single bucket is chosen silently, none fails asking the user to create one, and
        // several fail listing every name and id so the assistant can pick.
        if (buckets().size() == 1) {
            return buckets().front().bucketId;
        }
        if (buckets().empty()) {
            fail("You have no buckets yet; create one in nubo first.");
        }
        std::string names;
        for (const auto& bucket : buckets()) {
            names += (names.empty() ? "" : ", ") + bucket.name + " (" + bucket.bucketId + ")";
        }
        fail("You have several buckets; name one with bucketId: " + names + ".");
    }

    /// The buckets a read covers: the named one, or all.
    std::vector<std::string> scope(const std::optional<std::string>& bucketId) {
        // A named bucket must pass the membership check; without one, every bucket in the listing
        // is covered, in listing order.
        if (bucketId) {
            return {memberBucket(*bucketId)};
        }
        std::vector<std::string> ids;
        for (const auto& bucket : buckets()) {
            ids.push_back(bucket.bucketId);
        }
        return ids;
    }

private:
    Storage& storage_;
    TaskAccess& tasks_;
    DateContext today_;
    Renderer render_;
    std::string uid_;
    // Empty until buckets is first asked for.
    std::optional<std::vector<BucketListing>> buckets_;
};

using Done = std::function<void(ToolResult)>;

ToolResult listBuckets(Call& call) {
    Json buckets = Json::array();
    std::string text;
    for (const auto& bucket : call.buckets()) {
        // taskCount comes from the live list read through the room, one read per bucket.
        std::size_t count = call.tasks().read(bucket.bucketId).size();
        buckets.push(Json(Json::Object{{"bucketId", bucket.bucketId},
                                       {"name", bucket.name},
                                       {"isOwner", bucket.isOwner},
                                       {"memberCount", bucket.memberCount},
                                       {"taskCount", count}}));
        text += "- " + bucket.name + " (id " + bucket.bucketId + "): " + std::to_string(count) + " tasks, " +
                std::to_string(bucket.memberCount) + (bucket.memberCount == 1 ? " member" : " members") +
                (bucket.isOwner ? ", yours" : "") + "\n";
    }
    // With no buckets the structured answer holds an empty array and the text says so.
    if (text.empty()) {
        text = "No buckets yet.\n";
    }
    return {Json(Json::Object{{"buckets", std::move(buckets)}}), text, false};
}

bool passes(const Task& task, const ParsedQuery& query, const std::vector<Status>& statuses,
            const DateContext& today) {
    // An empty statuses list keeps every status; the query's own tokens are then checked by
    // passesFilters.
    if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), task.status) == statuses.end()) {
        return false;
    }
    return passesFilters(task, query, today);
}

// Validates every argument before any list is read, then walks each bucket in scope, ranking by
// the free words when there are any and by outline order otherwise, counting all matches while
// rendering only the page asked for.
ToolResult findTasks(Call& call, const Json& args) {
    rejectUnknown(args, {"bucketId", "query", "statuses", "limit", "cursor"}, "find_tasks");
    auto bucketId = optionalString(args, "bucketId", "find_tasks");
    std::string text = optionalString(args, "query", "find_tasks").value_or("");
    if (text.size() > MCP_MAX_QUERY_BYTES) {
        fail("query is longer than " + std::to_string(MCP_MAX_QUERY_BYTES) + " bytes; shorten it.");
    }
    std::vector<Status> statuses;
    if (const Json* list = args.find("statuses")) {
        if (!list->isArray()) {
            fail("statuses must be an array such as [\"todo\", \"in_progress\"].");
        }
        // One bad entry fails the whole call.
        for (const Json& status : list->asArray()) {
            statuses.push_back(requiredStatus(status, "each entry of statuses"));
        }
    }
    int limit = MCP_DEFAULT_FIND_LIMIT;
    if (const Json* value = args.find("limit")) {
        // The range first: converting a double outside int's range is undefined.
        if (!value->isNumber() || !(value->asNumber() >= 1 && value->asNumber() <= MCP_MAX_FIND_LIMIT) ||
            value->asNumber() != std::trunc(value->asNumber())) {
            fail("limit must be a whole number from 1 to " + std::to_string(MCP_MAX_FIND_LIMIT) + ".");
        }
        limit = static_cast<int>(value->asNumber());
    }
    std::size_t offset = 0;
    if (auto cursor = optionalString(args, "cursor", "find_tasks")) {
        // Only 1 to 9 decimal digits are taken, which keeps stoul well inside its range; anything
        // else is refused.
        if (cursor->empty() || cursor->size() > 9 ||
            cursor->find_first_not_of("0123456789") != std::string::npos) {
            fail("cursor must be the nextCursor of an earlier find_tasks answer, passed back unchanged.");
        }
        offset = std::stoul(*cursor);
    }

    const ParsedQuery query = parseQuery(text);
    Json matches = Json::array();
    std::size_t total = 0;
    for (const auto& bucket : call.scope(bucketId)) {
        auto list = makeList(call.tasks().read(bucket));
        std::vector<std::size_t> order;
        // A fresh index per bucket per call ranks the bucket's tasks against the free words, best
        // first once rankedBefore sorts them; tasks without a hit never enter order.
        if (!query.freeText.empty()) {
            SearchIndex index;
            index.update(list);
            auto hits = index.query(query.freeText);
            std::sort(hits.begin(), hits.end(), rankedBefore);
            for (const auto& hit : hits) {
                order.push_back(hit.listIndex);
            }
        } else {
            // Without free words every task is a candidate, in the list's own order.
            for (std::size_t i = 0; i < list->size(); ++i) {
                order.push_back(i);
            }
        }
        for (std::size_t i : order) {
            if (!passes(*(*list)[i], query, statuses, call.today())) {
                continue;
            }
            // total counts every passing task across all buckets, so the page window spans
            // buckets: with offset 20 and limit 20, matches 21 to 40 are rendered whichever
            // buckets hold them.
            if (total >= offset && total < offset + static_cast<std::size_t>(limit)) {
                matches.push(call.render().summary(bucket, *list, i));
            }
            ++total;
        }
    }
    // A cursor is given only when matches remain past this page: offset 20, limit 20 and 45
    // matches give "40"; exactly 40 matches give null.
    std::size_t next = offset + static_cast<std::size_t>(limit);
    Json nextCursor = next < total ? Json(std::to_string(next)) : Json(nullptr);
    std::string rendered = std::to_string(total) + (total == 1 ? " task matches" : " tasks match");
    // That page reads "showing 21 to 40", counting from one; an offset past the last match shows
    // only the count.
    if (!matches.asArray().empty()) {
        rendered += "; showing " + std::to_string(offset + 1) + " to " +
                    std::to_string(offset + matches.asArray().size()) + ":\n" + Renderer::lines(matches);
    } else {
        rendered += ".\n";
    }
    if (!nextCursor.isNull()) {
        rendered += "More: call again with cursor \"" + nextCursor.asString() + "\".\n";
    }
    return {
        Json(Json::Object{{"tasks", std::move(matches)}, {"totalCount", total}, {"nextCursor", nextCursor}}),
        rendered, false};
}

// Resolves the bucket, then adds the detail fields onto the summary, as the allOf output schema
// expects.
ToolResult getTask(Call& call, const Json& args) {
    rejectUnknown(args, {"taskId", "bucketId"}, "get_task");
    std::string taskId = requiredString(args, "taskId", "get_task");
    std::string bucket = call.bucketFor(optionalString(args, "bucketId", "get_task"), taskId);
    TaskList list = call.tasks().read(bucket);
    std::size_t index = requiredIndex(list, taskId, "taskId");
    const Task& task = *list[index];
    Json summary = call.render().summary(bucket, list, index);
    std::size_t children = 0;
    // Direct children are the tasks inside the subtree exactly one level deeper; deeper
    // descendants are not counted.
    for (std::size_t j = index + 1; j < subtreeEnd(list, index); ++j) {
        children += list[j]->depth == task.depth + 1 ? 1 : 0;
    }
    // Notes are given both as stored HTML and as text from notesToText; a task without notes gets
    // null HTML and empty text.
    std::string notesText = task.notes ? notesToText(*task.notes) : "";
    summary.set("notesHtml", nullable(task.notes));
    summary.set("notesText", notesText);
    summary.set("depth", task.depth);
    summary.set("parentId", nullable(task.parentId));
    summary.set("childCount", children);
    summary.set("createdAt", static_cast<std::int64_t>(task.createdAt));
    summary.set("updatedAt", static_cast<std::int64_t>(task.updatedAt));
    std::string text = Renderer::line(summary) + std::to_string(children) + " subtasks\n";
    if (!notesText.empty()) {
        text += "Notes:\n" + notesText + "\n";
    }
    return {Json(Json::Object{{"task", std::move(summary)}}), text, false};
}

// Ranks each bucket in scope separately and concatenates, so the order is best first within a
// bucket, buckets following in listing order.
ToolResult nextTasks(Call& call, const Json& args) {
    rejectUnknown(args, {"bucketId"}, "next_tasks");
    Json tasks = Json::array();
    for (const auto& bucket : call.scope(optionalString(args, "bucketId", "next_tasks"))) {
        TaskList list = call.tasks().read(bucket);
        for (const auto& item : rankNextTasks(list, call.today())) {
            // A ranked id missing from the list is skipped rather than failing the call.
            if (auto index = indexOf(list, item.taskId)) {
                tasks.push(call.render().summary(bucket, list, *index));
            }
        }
    }
    std::string text = tasks.asArray().empty() ? "Nothing to suggest: no open tasks qualify.\n"
                                               : "Suggested next, best first:\n" + Renderer::lines(tasks);
    return {Json(Json::Object{{"tasks", std::move(tasks)}}), text, false};
}

// Writes: each runs its body on the bucket's current list through the room path, then answers.
void write(Call& call, const std::string& bucket, const RoomEdit& edit, std::shared_ptr<ToolResult> result,
           const Done& done) {
    // The body filled result while the room ran it; on success it is moved out and sent, otherwise
    // the room's error text becomes an error result. The caller's uid goes along as the change's
    // author.
    call.tasks().edit(
        bucket, edit,
        [result = std::move(result), done](const std::string& error) {
            done(error.empty() ? std::move(*result) : errorResult(error));
        },
        ChangeAuthor{call.uid(), true});
}

// Resolves the bucket before the edit: a given bucketId wins; otherwise the first object item
// naming a parentId, or else an afterId, locates it through that task; otherwise the user's only
// bucket is used.
void addTasks(Call& call, const Json& args, const OpContext& op, const Done& done) {
    rejectUnknown(args, {"bucketId", "tasks"}, "add_tasks");
    const Json::Array& items = requiredBatch(args, "tasks");
    auto bucketId = optionalString(args, "bucketId", "add_tasks");
    std::string bucket;
    if (!bucketId) {
        for (const Json& item : items) {
            if (!item.isObject()) {
                continue;
            }
            auto anchor = optionalString(item, "parentId", "tasks[]");
            // parentId is preferred over afterId when an item names both.
            anchor = anchor ? anchor : optionalString(item, "afterId", "tasks[]");
            if (anchor) {
                bucket = call.bucketFor(std::nullopt, *anchor);
                break;
            }
        }
    }
    if (bucket.empty()) {
        bucket = call.bucketOrOnly(bucketId);
    }
    // Shared by the body, which fills it, and write's callback, which sends it.
    auto result = std::make_shared<ToolResult>();
    DateContext today = call.today();
    Renderer render = call.render();
    // All per-item checks run inside the body, against the list as the room holds it when the edit
    // runs; any failure returns an empty change set with the message, so a batch adds all its
    // tasks or none.
    auto body = [&items, op, today, render, bucket, result](const TaskList& before) {
        TaskList work = before;
        std::vector<std::string> created;
        // Where the last task placed after a sibling went, so a run of tasks keeps its order.
        std::unordered_map<std::string, std::string> lastAfter;
        for (std::size_t n = 0; n < items.size(); ++n) {
            std::string where = "tasks[" + std::to_string(n) + "]";
            const Json& item = items[n];
            if (!item.isObject()) {
                fail(where + " must be an object such as {\"text\": \"Call Ana /tomorrow\"}.");
            }
            rejectUnknown(item, {"text", "parentId", "afterId", "notes", "status"}, where);
            std::string line = checkedLine(requiredString(item, "text", where), where + ".text");
            auto parentId = optionalString(item, "parentId", where);
            auto afterId = optionalString(item, "afterId", where);

            Task task;
            // Each task gets a fresh id and the call's single timestamp, so all tasks of one batch
            // share createdAt.
            task.id = op.ids->uuidV4();
            task.createdAt = op.now;
            // commitLine parses the line's tokens into fields, resolving relative dates against
            // today.
            task = commitLine(task, line, today);
            if (const Json* notes = item.find("notes")) {
                task.notes = checkedNotes(*notes, where + ".notes");
            }

            Placement place{parentId, afterId};
            if (afterId) {
                auto sibling = indexOf(work, *afterId);
                // Checked only when afterId names a task here; an unknown afterId is left for
                // insertAt to report as afterId.
                if (sibling && parentId && work[*sibling]->parentId != parentId) {
                    fail(where + ": afterId is not a child of parentId; give only one of them.");
                }
                // With X then Y both after S, X goes after S and Y after X, giving S, X, Y instead
                // of S, Y, X.
                if (auto last = lastAfter.find(*afterId); last != lastAfter.end()) {
                    place.afterId = last->second;
                }
                lastAfter[*afterId] = task.id;
            }
            // Each insertion goes into the working list, so later items see earlier ones in place;
            // the where prefix makes a missing parent read as tasks[n].parentId.
            TreeEdit inserted = accepted(insertAt(work, std::move(task), place, op.now), where + ".");
            work = std::move(inserted.list);
            std::size_t at = inserted.at;
            // The status is set after insertion through setStatus, which can change other tasks
            // too; when it returns nothing the list is kept as it is.
            if (const Json* status = item.find("status")) {
                Status wanted = requiredStatus(*status, where + ".status");
                if (auto changed = setStatus(work, static_cast<int>(at), wanted, op)) {
                    work = *changed->list;
                }
            }
            created.push_back(work[at]->id);
        }
        // Summaries are rendered from the final list, so ancestors reflect every insertion of the
        // batch.
        Json summaries = Json::array();
        for (const auto& id : created) {
            summaries.push(render.summary(bucket, work, *indexOf(work, id)));
        }
        result->text = "Added " + std::to_string(created.size()) +
                       (created.size() == 1 ? " task" : " tasks") + ":\n" + Renderer::lines(summaries);
        result->structured = Json(Json::Object{{"tasks", std::move(summaries)}});
        return changesFor(before, std::move(work));
    };
    write(call, bucket, guarded(body), result, done);
}

// The bucket comes from bucketId or the first update's task; every later update must name a task
// in that same bucket, or requiredIndex fails the batch.
void updateTasks(Call& call, const Json& args, const OpContext& op, const Done& done) {
    rejectUnknown(args, {"bucketId", "updates"}, "update_tasks");
    const Json::Array& items = requiredBatch(args, "updates");
    // Only the first entry is checked before the edit, since its taskId locates the bucket; the
    // rest are checked inside the body.
    if (!items.front().isObject()) {
        fail("updates[0] must be an object such as {\"taskId\": \"…\", \"status\": \"complete\"}.");
    }
    std::string bucket = call.bucketFor(optionalString(args, "bucketId", "update_tasks"),
                                        requiredString(items.front(), "taskId", "updates[0]"));
    auto result = std::make_shared<ToolResult>();
    DateContext today = call.today();
    Renderer render = call.render();
    auto body = [&items, op, today, render, bucket, result](const TaskList& before) {
        TaskList work = before;
        std::vector<std::string> named;
        for (std::size_t n = 0; n < items.size(); ++n) {
            std::string where = "updates[" + std::to_string(n) + "]";
            const Json& item = items[n];
            if (!item.isObject()) {
                fail(where + " must be an object such as {\"taskId\": \"…\", \"status\": \"complete\"}.");
            }
            rejectUnknown(item, {"taskId", "title", "status", "notes"}, where);
            std::string taskId = requiredString(item, "taskId", where);
            // Looked up in the working list, so an earlier update of the same batch is already
            // visible.
            std::size_t index = requiredIndex(work, taskId, where + ".taskId");
            Task task = *work[index];
            bool changed = false;
            if (auto title = optionalString(item, "title", where)) {
                task = commitLine(task, checkedLine(*title, where + ".title"), today);
                changed = true;
            }
            if (const Json* notes = item.find("notes")) {
                task.notes = checkedNotes(*notes, where + ".notes");
                changed = true;
            }
            // Title and notes changes go into one new task object stamped with the call's time; a
            // status-only update skips this and goes through setStatus.
            if (changed) {
                task.updatedAt = op.now;
                work[index] = makeTask(std::move(task));
            }
            if (const Json* status = item.find("status")) {
                Status wanted = requiredStatus(*status, where + ".status");
                if (auto outcome = setStatus(work, static_cast<int>(index), wanted, op)) {
                    work = *outcome->list;
                }
            }
            // A task named twice is reported once, at its first position.
            if (std::find(named.begin(), named.end(), taskId) == named.end()) {
                named.push_back(taskId);
            }
        }
        Json tasks = Json::array();
        for (const auto& id : named) {
            tasks.push(render.summary(bucket, work, *indexOf(work, id)));
        }
        // A task not named whose entry is a different object than before was changed by the edit,
        // which for an update means a status carried up; these fill alsoChanged.
        Json also = Json::array();
        for (std::size_t i = 0; i < work.size(); ++i) {
            auto old = indexOf(before, work[i]->id);
            if (old && before[*old] != work[i] &&
                std::find(named.begin(), named.end(), work[i]->id) == named.end()) {
                also.push(render.summary(bucket, work, i));
            }
        }
        result->text = "Updated:\n" + Renderer::lines(tasks);
        if (!also.asArray().empty()) {
            result->text += "Their status carried up to:\n" + Renderer::lines(also);
        }
        result->structured =
            Json(Json::Object{{"tasks", std::move(tasks)}, {"alsoChanged", std::move(also)}});
        return changesFor(before, std::move(work));
    };
    write(call, bucket, guarded(body), result, done);
}

// Argument checks run before the edit; tree checks run in the body on the room's current list.
void moveTask(Call& call, const Json& args, const OpContext& op, const Done& done) {
    rejectUnknown(args, {"taskId", "bucketId", "parentId", "afterId"}, "move_task");
    std::string taskId = requiredString(args, "taskId", "move_task");
    std::string bucket = call.bucketFor(optionalString(args, "bucketId", "move_task"), taskId);
    const Json* parentArg = args.find("parentId");
    const Json* afterArg = args.find("afterId");
    for (const Json* value : {parentArg, afterArg}) {
        if (value && !value->isString() && !value->isNull()) {
            fail("parentId and afterId must be task ids (strings) or null.");
        }
    }
    if (!parentArg && !afterArg) {
        fail("Say where to move the task: afterId (a sibling to follow), parentId (a new parent, or null "
             "for the top level), or both.");
    }
    // The outer optional says whether parentId was given; the inner one is null for the top level,
    // else an id.
    std::optional<std::optional<std::string>> parentId;
    if (parentArg) {
        parentId = parentArg->isNull() ? std::nullopt : std::optional(parentArg->asString());
    }
    std::optional<std::string> afterId =
        afterArg && afterArg->isString() ? std::optional(afterArg->asString()) : std::nullopt;
    // afterId null asks for the first place under the parent; left out, the last.
    const bool first = afterArg && afterArg->isNull();
    auto result = std::make_shared<ToolResult>();
    Renderer render = call.render();
    auto body = [taskId, parentId, afterId, first, op, render, bucket, result](const TaskList& before) {
        // Placement gets no parent both when parentId is null and when it is left out; the outer
        // optional matters only to the afterId check below.
        Placement place{parentId ? *parentId : std::nullopt, afterId, first};
        TreeEdit moved = accepted(moveSubtree(before, taskId, place, op.now), "");
        // Runs after moveSubtree has reported any missing task; a sibling under a parent other
        // than the one named fails the move, and its result is dropped.
        if (afterId && parentId && before[*indexOf(before, *afterId)]->parentId != *parentId) {
            fail("afterId is not a child of parentId; give only one of them, or a sibling under that "
                 "parent.");
        }
        Json summary = render.summary(bucket, moved.list, moved.at);
        // count includes the moved task itself, so a task with three descendants reports 4 and
        // "with 3 subtasks".
        result->text =
            "Moved (with " + std::to_string(moved.count - 1) + " subtasks):\n" + Renderer::line(summary);
        result->structured = Json(Json::Object{{"task", std::move(summary)}, {"movedCount", moved.count}});
        return changesFor(before, std::move(moved.list));
    };
    write(call, bucket, guarded(body), result, done);
}

void deleteTasks(Call& call, const Json& args, const Done& done) {
    rejectUnknown(args, {"taskIds", "bucketId"}, "delete_tasks");
    const Json::Array& ids = requiredBatch(args, "taskIds");
    // All ids must be strings before anything else; the first one locates the bucket when bucketId
    // is left out.
    for (const Json& id : ids) {
        if (!id.isString()) {
            fail("taskIds must hold task ids (strings).");
        }
    }
    std::string bucket =
        call.bucketFor(optionalString(args, "bucketId", "delete_tasks"), ids.front().asString());
    auto result = std::make_shared<ToolResult>();
    auto body = [&ids, result](const TaskList& before) {
        std::vector<std::string> named;
        named.reserve(ids.size());
        for (const Json& id : ids) {
            named.push_back(id.asString());
        }
        // A missing id is reported as taskIds; emptying the bucket comes back as WouldEmptyList's
        // message.
        TreeEdit removed = accepted(removeSubtrees(before, named), "", "taskIds");
        Json deleted = Json::array();
        for (const auto& id : removed.removedIds) {
            deleted.push(id);
        }
        // The count is of every removed id, subtasks included, not of the ids named.
        result->text =
            "Deleted " + std::to_string(deleted.asArray().size()) + " tasks (subtasks included).\n";
        result->structured = Json(Json::Object{{"deletedIds", std::move(deleted)}});
        return changesFor(before, std::move(removed.list));
    };
    write(call, bucket, guarded(body), result, done);
}

} // namespace

// Read tools answer before this returns; write tools answer once their edit is stored or refused.
void AssistantTools::call(const std::string& uid, const std::string& name, const Json& arguments,
                          std::function<void(ToolResult)> done) {
    // One clock reading per call, used for every timestamp and for today's date.
    OpContext op{clock_.now(), &ids_};
    // Today is reckoned in the calendar UserCalendars picks for this uid.
    Call call(storage_, tasks_, DateContext{op.now, &calendars_.forUser(uid)}, uid);
    // Kept alive until the write's answer: the edit reads the arguments in place.
    auto args = std::make_shared<Json>(arguments.isNull() ? Json::object() : arguments);
    auto finish = [args, done = std::move(done)](ToolResult result) { done(std::move(result)); };
    try {
        // A null arguments value already became {} above; any other non-object, such as an array,
        // fails here.
        if (!args->isObject()) {
            fail("arguments must be a JSON object.");
        }
        if (name == "list_buckets") {
            // list_buckets takes no fields, so any key at all is refused.
            rejectUnknown(*args, {}, "list_buckets");
            finish(listBuckets(call));
        } else if (name == "find_tasks") {
            finish(findTasks(call, *args));
        } else if (name == "get_task") {
            finish(getTask(call, *args));
        } else if (name == "next_tasks") {
            finish(nextTasks(call, *args));
        } else if (name == "add_tasks") {
            addTasks(call, *args, op, finish);
        } else if (name == "update_tasks") {
            updateTasks(call, *args, op, finish);
        } else if (name == "move_task") {
            moveTask(call, *args, op, finish);
        } else if (name == "delete_tasks") {
            deleteTasks(call, *args, finish);
        } else {
            fail("Unknown tool \"" + name + "\".");
        }
    } catch (const ToolError& error) {
        // Catches failures raised before a write reaches the room, such as bad arguments or an
        // unknown bucket; failures inside an edit body come back through the edit's done instead.
        finish(errorResult(error.message));
    }
}

} // namespace nubo::server
