/*
 * Converts room messages between RoomMessage values and JSON, in both directions. Writers go
 * through roomMessageToJson, except that roomMessageText writes snapshots by hand into one string.
 * Readers look up the type name in TYPE_NAMES, check only the members that type carries, and
 * return an error value whose text starts with the type's name. parseRoomMessage streams a
 * snapshot's tasks out of the text while it parses, and falls back to a whole-tree parse when that
 * reading fails. The overloads that take RoomLimits serve a server: they measure the text and run
 * checkClientMessage, and only then read the message as a client does.
 */
#include "sync/room_messages.h"

#include <array>
#include <cmath>
#include <utility>

namespace nubo {

namespace {

// One row of the table that links each type to its wire name; Unknown has no row.
struct TypeName {
    RoomMessageType type;
    std::string_view name;
};

// The table is used both ways: roomMessageTypeName searches it by type and readRoomMessage by
// name, so a type added to the enum needs a row here before it can be written or read.
constexpr std::array<TypeName, 8> TYPE_NAMES = {{
    {RoomMessageType::Snapshot, "snapshot"},
    {RoomMessageType::Patch, "patch"},
    {RoomMessageType::UpdateField, "updateField"},
    {RoomMessageType::CreateBatch, "createBatch"},
    {RoomMessageType::LoadOlder, "loadOlder"},
    {RoomMessageType::Next, "next"},
    {RoomMessageType::Ack, "ack"},
    {RoomMessageType::Error, "error"},
}};

// A result with no value and `error` as its text.
template <typename T> ReadResult<T> failure(std::string error) {
    return {std::nullopt, std::move(error)};
}

// True only for finite numbers with no fractional part: 3.0 passes, while 3.5, NaN and infinity do
// not.
bool isWholeNumber(const Json& value) {
    return value.isNumber() && std::isfinite(value.asNumber()) &&
           std::floor(value.asNumber()) == value.asNumber();
}

// Sequence numbers and limits stay well inside the range a JavaScript number holds exactly.
constexpr double MAX_EXACT = 9007199254740991.0;

// Reads the "tasks" member as a task list into `into` and returns the error text, or nullopt on
// success; on failure `into` is left untouched.
std::optional<std::string> readTasks(const Json& json, TaskListPtr& into) {
    const Json* tasks = json.find("tasks");
    if (tasks == nullptr) {
        return "missing \"tasks\"";
    }
    auto list = readTaskList(*tasks);
    if (!list) {
        return "tasks: " + list.error;
    }
    into = makeList(std::move(*list.value));
    return std::nullopt;
}

// An absent or null "seq" is not an error and leaves `into` unset. Otherwise the value must be a
// whole number from 0 to MAX_EXACT, so 12.0 reads as 12, while -1 or 2.5 is refused.
std::optional<std::string> readSeq(const Json& json, std::optional<std::int64_t>& into) {
    const Json* seq = json.find("seq");
    if (seq == nullptr || seq->isNull()) {
        return std::nullopt;
    }
    if (!isWholeNumber(*seq) || seq->asNumber() < 0 || seq->asNumber() > MAX_EXACT) {
        return "seq: expected a whole number";
    }
    into = static_cast<std::int64_t>(seq->asNumber());
    return std::nullopt;
}

} // namespace

// A linear scan over the eight rows; Unknown matches none of them and yields an empty name.
std::string_view roomMessageTypeName(RoomMessageType type) {
    for (const auto& entry : TYPE_NAMES) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    return {};
}

// An unset dueDate is written as null, which readNextItem reads back as unset.
Json nextItemToJson(const NextItem& item) {
    Json json = Json::object();
    json.set("taskId", item.taskId);
    json.set("title", item.title);
    json.set("status", statusName(item.status));
    json.set("dueDate", item.dueDate ? Json(*item.dueDate) : Json());
    return json;
}

// taskId and title must be strings, and status must be a name that parseStatus accepts. dueDate
// may be absent, null or a whole number of milliseconds.
ReadResult<NextItem> readNextItem(const Json& json) {
    if (!json.isObject()) {
        return failure<NextItem>("expected an object");
    }
    NextItem item;
    const Json* taskId = json.find("taskId");
    const Json* title = json.find("title");
    const Json* status = json.find("status");
    if (taskId == nullptr || !taskId->isString()) {
        return failure<NextItem>("taskId: expected a string");
    }
    if (title == nullptr || !title->isString()) {
        return failure<NextItem>("title: expected a string");
    }
    auto parsedStatus =
        status != nullptr && status->isString() ? parseStatus(status->asString()) : std::nullopt;
    if (!parsedStatus) {
        return failure<NextItem>("status: expected a task status");
    }
    item.taskId = taskId->asString();
    item.title = title->asString();
    item.status = *parsedStatus;
    if (const Json* due = json.find("dueDate"); due != nullptr && !due->isNull()) {
        if (!isWholeNumber(*due)) {
            return failure<NextItem>("dueDate: expected milliseconds or null");
        }
        item.dueDate = static_cast<TimeMs>(due->asNumber());
    }
    return {std::move(item), {}};
}

// Writes "type" first, then only the members of that type; the optional ones (older, seq, origin)
// appear only when set. A null tasks pointer is written as an empty list, and Unknown writes its
// empty name and nothing else.
Json roomMessageToJson(const RoomMessage& message) {
    Json json = Json::object();
    json.set("type", roomMessageTypeName(message.type));
    switch (message.type) {
    case RoomMessageType::Snapshot:
        json.set("tasks", taskListToJson(message.tasks ? *message.tasks : TaskList{}));
        if (message.older) {
            json.set("older", true);
        }
        if (message.seq) {
            json.set("seq", *message.seq);
        }
        break;
    case RoomMessageType::Patch:
        json.set("changes", changeSetToJson(message.changes));
        if (message.seq) {
            json.set("seq", *message.seq);
        }
        if (message.origin) {
            json.set("origin", *message.origin);
        }
        break;
    case RoomMessageType::UpdateField:
        json.set("taskId", message.taskId);
        json.set("fields", message.fields);
        break;
    case RoomMessageType::CreateBatch:
        json.set("tasks", taskListToJson(message.tasks ? *message.tasks : TaskList{}));
        break;
    case RoomMessageType::LoadOlder:
        json.set("cursor", message.cursor);
        json.set("limit", message.limit);
        break;
    case RoomMessageType::Next:
        // An empty items list writes no "items" member, which readRoomMessage reads back as an
        // empty list, so the two forms mean the same.
        if (!message.items.empty()) {
            Json items = Json::array();
            for (const auto& item : message.items) {
                items.push(nextItemToJson(item));
            }
            json.set("items", std::move(items));
        }
        break;
    case RoomMessageType::Ack:
        break;
    case RoomMessageType::Error:
        json.set("message", message.errorText);
        break;
    case RoomMessageType::Unknown:
        break;
    }
    return json;
}

std::string roomMessageText(const RoomMessage& message) {
    if (message.type != RoomMessageType::Snapshot) {
        return roomMessageToJson(message).dump();
    }
    // A large bucket's snapshot is megabytes, sent to every member who opens it: written straight from
    // the list into one buffer rather than through a JSON tree, in the same form and order.
    static const TaskList NONE;
    const TaskList& tasks = message.tasks ? *message.tasks : NONE;
    std::string text;
    // The reserve is only a size hint: taskListJsonSizeBound for the tasks plus 64 bytes for the
    // envelope around them. A longer text still grows the string.
    text.reserve(64 + taskListJsonSizeBound(tasks));
    text += R"({"type":"snapshot","tasks":[)";
    // A comma goes before every task but the first, which keeps the array valid JSON.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        appendTaskJson(text, *tasks[i]);
    }
    text += ']';
    if (message.older) {
        text += R"(,"older":true)";
    }
    // seq is written as decimal integer text, the value roomMessageToJson would set as a number.
    if (message.seq) {
        text += R"(,"seq":)";
        text += std::to_string(*message.seq);
    }
    text += '}';
    return text;
}

// A missing or non-string "type" is the only failure shared by all types. A string that is not in
// TYPE_NAMES leaves the type as Unknown and returns a message with no members read.
ReadResult<RoomMessage> readRoomMessage(const Json& json, UnknownOps unknownOps) {
    const Json* type = json.find("type");
    if (type == nullptr || !type->isString()) {
        return failure<RoomMessage>("expected an object with a string \"type\"");
    }
    RoomMessage message;
    for (const auto& entry : TYPE_NAMES) {
        if (entry.name == type->asString()) {
            message.type = entry.type;
        }
    }
    // Each case records at most its first problem here. The single exit below puts the type name
    // in front, giving texts such as "patch: changes: …".
    std::optional<std::string> error;
    switch (message.type) {
    // Tasks are required. seq and older are checked only when the earlier steps passed, so the
    // first problem is the one reported.
    case RoomMessageType::Snapshot:
        error = readTasks(json, message.tasks);
        if (!error) {
            error = readSeq(json, message.seq);
        }
        if (const Json* older = json.find("older"); !error && older != nullptr && !older->isNull()) {
            if (!older->isBool()) {
                error = "older: expected a boolean";
            } else {
                message.older = older->asBool();
            }
        }
        break;
    case RoomMessageType::Patch: {
        const Json* changes = json.find("changes");
        if (changes == nullptr) {
            error = "missing \"changes\"";
            break;
        }
        auto read = readChangeSet(*changes, unknownOps);
        if (!read) {
            error = "changes: " + read.error;
            break;
        }
        message.changes = std::move(*read.value);
        error = readSeq(json, message.seq);
        // A null or absent origin leaves it unset, as with seq.
        if (const Json* origin = json.find("origin"); !error && origin != nullptr && !origin->isNull()) {
            if (!origin->isString()) {
                error = "origin: expected a string";
            } else {
                message.origin = origin->asString();
            }
        }
        break;
    }
    // The message keeps the original "fields" JSON. readTaskFields is used here only to check it
    // and to require updatedAt.
    case RoomMessageType::UpdateField: {
        const Json* taskId = json.find("taskId");
        const Json* fields = json.find("fields");
        if (taskId == nullptr || !taskId->isString()) {
            error = "taskId: expected a string";
        } else if (fields == nullptr) {
            error = "missing \"fields\"";
        } else {
            // Every "updateField" is stamped so that the other members' change sets see it.
            auto read = readTaskFields(*fields);
            if (!read) {
                error = "fields: " + read.error;
            } else if (!read.value->has(TaskField::UpdatedAt)) {
                error = "fields: missing \"updatedAt\"";
            }
            message.taskId = taskId->asString();
            message.fields = *fields;
        }
        break;
    }
    case RoomMessageType::CreateBatch:
        error = readTasks(json, message.tasks);
        break;
    case RoomMessageType::LoadOlder: {
        const Json* cursor = json.find("cursor");
        const Json* limit = json.find("limit");
        // cursor may be negative, but its magnitude must stay within MAX_EXACT. limit must be a
        // whole number from 0 to 1e6, so the cast to int cannot overflow.
        if (cursor == nullptr || !isWholeNumber(*cursor) || std::fabs(cursor->asNumber()) > MAX_EXACT) {
            error = "cursor: expected milliseconds";
        } else if (limit == nullptr || !isWholeNumber(*limit) || limit->asNumber() < 0 ||
                   limit->asNumber() > 1e6) {
            error = "limit: expected a whole number";
        } else {
            message.cursor = static_cast<TimeMs>(cursor->asNumber());
            message.limit = static_cast<int>(limit->asNumber());
        }
        break;
    }
    case RoomMessageType::Next:
        // The request has no items; a reply without them lists nothing.
        if (const Json* items = json.find("items"); items != nullptr && !items->isNull()) {
            if (!items->isArray()) {
                error = "items: expected an array";
                break;
            }
            // The first bad item stops the reading, and the error gives that item's problem.
            for (const auto& entry : items->asArray()) {
                auto item = readNextItem(entry);
                if (!item) {
                    error = "items: " + item.error;
                    break;
                }
                message.items.push_back(std::move(*item.value));
            }
        }
        break;
    case RoomMessageType::Error:
        // A missing or non-string "message" leaves errorText empty rather than failing.
        if (const Json* text = json.find("message"); text != nullptr && text->isString()) {
            message.errorText = text->asString();
        }
        break;
    case RoomMessageType::Ack:
    case RoomMessageType::Unknown:
        break;
    }
    if (error) {
        return failure<RoomMessage>(std::string(type->asString()) + ": " + *error);
    }
    return {std::move(message), {}};
}

ReadResult<RoomMessage> parseRoomMessage(std::string_view text, UnknownOps unknownOps) {
    // A snapshot of a large bucket is megabytes: its tasks are read one by one as the text is parsed, so
    // the whole list never exists as a JSON tree beside the tasks (memory the page's WebAssembly module,
    // once grown, keeps for good).
    TaskList tasks;
    // Once one task fails to read, the later ones are not read, because the whole text is read
    // again below anyway.
    bool taskFailed = false;
    auto streamed = parseJsonStreamingMember(text, "tasks", [&](Json& json, std::size_t) {
        auto task = taskFailed ? ReadResult<Task>{} : readTask(json);
        if (task) {
            tasks.push_back(makeTask(std::move(*task.value)));
        } else {
            taskFailed = true;
        }
        return true;
    });
    // A syntax error in the JSON fails at once with the parser's text.
    if (!streamed.parsed) {
        return failure<RoomMessage>(streamed.parsed.error);
    }
    if (taskFailed || streamed.memberCount > 1) {
        // Rare and never from our server: the whole-tree reading says exactly what is wrong, or which
        // of the repeated lists counts.
        auto parsed = parseJson(text);
        return parsed ? readRoomMessage(*parsed.value, unknownOps) : failure<RoomMessage>(parsed.error);
    }
    auto read = readRoomMessage(*streamed.parsed.value, unknownOps);
    // The streamed tasks replace what readRoomMessage read only when there was exactly one "tasks"
    // member and the result carries tasks. For any other type the collected tasks are discarded.
    if (read && streamed.memberCount == 1 && read.value->tasks) {
        read.value->tasks = makeList(std::move(tasks));
    }
    return read;
}

// The limits are checked on the parsed JSON before any reading, so a refusal carries
// checkClientMessage's reason without a type prefix.
ReadResult<RoomMessage> readRoomMessage(const Json& json, UnknownOps unknownOps, const RoomLimits& limits) {
    if (auto problem = checkClientMessage(json, limits); !problem.empty()) {
        return failure<RoomMessage>(std::move(problem));
    }
    return readRoomMessage(json, unknownOps);
}

ReadResult<RoomMessage> parseRoomMessage(std::string_view text, UnknownOps unknownOps,
                                         const RoomLimits& limits) {
    // Measured before parsing: a refusal must cost far less than what was refused.
    if (text.size() > limits.maxMessageBytes) {
        return failure<RoomMessage>(messageTooLarge(limits));
    }
    // Unlike the client path, this parses the whole tree without streaming; the size check above
    // bounds what that can cost.
    auto parsed = parseJson(text);
    if (!parsed) {
        return failure<RoomMessage>("message is not JSON: " + parsed.error);
    }
    return readRoomMessage(*parsed.value, unknownOps, limits);
}

} // namespace nubo
