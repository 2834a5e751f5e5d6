/*
 * Serves a bucket's portability over HTTP: export as a file, import of an outline into an existing
 * or a new bucket, the change history, restoring a bucket or one subtree to an earlier moment, and
 * archiving and reinstating deleted buckets. Each route built by `routes` goes through
 * `memberRoute`, which checks membership of the bucket before its handler runs. Every change to
 * tasks goes through `rooms_.editTasks` as a `RoomEdit` computed from the current list. Each edit
 * shares state through `shared_ptr` with its completion callback, so the reply can tell the edit's
 * own refusal (400) from a room or storage error.
 */
#include "portability/portability_api.h"

#include "core/task_json.h"
#include "http/json_reply.h"
#include "outline/outline.h"
#include "rooms/validation.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <unordered_set>

namespace nubo::server {

namespace {

// Used when the request gives no limit; HISTORY_MAX caps one that it does give, so limit=1000
// lists 500.
constexpr int HISTORY_LIMIT = 50;
constexpr int HISTORY_MAX = 500;

// The whole text must be one decimal integer: "12" parses, while "12a", " 12" or "+12" give
// nullopt; "-5" parses and is left to the caller to refuse.
std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// A Content-Disposition naming the file after the bucket: a plain ASCII name for every client, and the
/// exact name percent-encoded beside it. Nothing of the name can end the header or add a parameter.
std::string attachmentHeader(const std::string& name, std::string_view extension) {
    // `plain` keeps letters, digits, '-', '_', '.' and spaces and turns every other byte into '_';
    // `encoded` percent-encodes every byte outside the safe set, spaces included. For "Q3 plan;x",
    // plain is "Q3 plan_x" and encoded is "Q3%20plan%3Bx".
    std::string plain;
    std::string encoded;
    static const char HEX[] = "0123456789ABCDEF";
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
        plain += safe || c == ' ' ? c : '_';
        if (safe) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += HEX[byte >> 4];
            encoded += HEX[byte & 15];
        }
    }
    // Each byte of the name adds one character to `plain`, so it is empty only for an empty name,
    // and then `encoded` is empty too and the filename* part is left out.
    if (plain.empty()) {
        plain = "bucket";
    }
    std::string header = "attachment; filename=\"" + plain + "." + std::string(extension) + "\"";
    if (!encoded.empty()) {
        header += "; filename*=UTF-8''" + encoded + "." + std::string(extension);
    }
    return header;
}

// The limit is shown in whole MiB rounded down, so a limit under 1 MiB reads as 0.
HttpResponse tooLarge(std::size_t limit) {
    return errorResponse(413, "the file is larger than the import limit (" +
                                  std::to_string(limit / (1024 * 1024)) + " MiB)");
}

// Bounds a read file by the same depth and task count a bucket accepts, so an outline that reads
// can still be refused only by the room's current contents.
OutlineLimits importLimits(const Settings& settings) {
    OutlineLimits limits;
    limits.maxBytes = settings.importLimitBytes;
    limits.maxLevels = ROOM_LIMITS.maxDepth;
    limits.maxItems = MAX_BUCKET_TASKS;
    return limits;
}

/// What an import's edit of the room decided, read by the reply once the change is stored.
struct ImportOutcome {
    // Filled in by the edit only; `created` stays 0 unless every task passed the checks.
    std::size_t created = 0;
    bool refused = false;
};

/// The edit that appends read items at the end of a bucket; refuses (and writes nothing) when a task
/// would not be accepted from a member either.
RoomEdit appendItems(std::shared_ptr<const std::vector<OutlineItem>> items, DateContext today, IdSource& ids,
                     std::shared_ptr<ImportOutcome> outcome) {
    // `ids` is captured by reference, so the IdSource must outlive the edit. New tasks are placed
    // after the current last task's pos. The count check runs before any per-task check, and any
    // refusal returns no changes at all, so an import is stored whole or not at all.
    return [items = std::move(items), today, &ids, outcome = std::move(outcome)](const TaskList& current) {
        OutlinePlacement placement;
        if (!current.empty()) {
            placement.posAfter = current.back()->pos;
        }
        TaskList tasks = outlineToTasks(*items, placement, today, ids);
        if (current.size() + tasks.size() > MAX_BUCKET_TASKS) {
            outcome->refused = true;
            return RoomEditResult{{}, "the bucket would hold more than 50000 tasks", nullptr};
        }
        RoomEditResult result;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            // The index in the message is the task's place in the converted list, counted from 0.
            if (auto problem = checkTask(taskToJson(*tasks[i]), ROOM_LIMITS); !problem.empty()) {
                outcome->refused = true;
                return RoomEditResult{{}, "task " + std::to_string(i) + ": " + problem, nullptr};
            }
            result.changes.push_back(TaskChange::create(tasks[i]));
        }
        outcome->created = tasks.size();
        return result;
    };
}

std::string_view extensionOf(OutlineFormat format) {
    switch (format) {
    case OutlineFormat::Opml:
        return "opml";
    case OutlineFormat::Markdown:
        return "md";
    case OutlineFormat::Text:
        return "txt";
    case OutlineFormat::Json:
        return "json";
    }
    // Reached only for a value outside the listed formats.
    return "txt";
}

std::string_view contentTypeOf(OutlineFormat format) {
    switch (format) {
    case OutlineFormat::Opml:
        return "text/x-opml; charset=utf-8";
    case OutlineFormat::Markdown:
        return "text/markdown; charset=utf-8";
    case OutlineFormat::Text:
        return "text/plain; charset=utf-8";
    case OutlineFormat::Json:
        return "application/json";
    }
    return "text/plain; charset=utf-8";
}

/// The ids of the subtree of `taskId` in `tasks`, empty when it is not there.
void addSubtreeIds(const TaskList& tasks, const std::string& taskId, std::unordered_set<std::string>& ids) {
    // A subtree is the task plus the run of tasks right after it that are deeper; it ends at the
    // first task at the same depth or shallower. For depths [0,1,2,1,0] and the task at index 0,
    // indices 1 to 3 are added. Ids are added to `ids`, so two calls give the union.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i]->id != taskId) {
            continue;
        }
        ids.insert(taskId);
        for (std::size_t j = i + 1; j < tasks.size() && tasks[j]->depth > tasks[i]->depth; ++j) {
            ids.insert(tasks[j]->id);
        }
        return;
    }
}

/// `current` with the tasks that `images` names (and `only` allows, when given) put back as they were:
/// changed ones replaced, later ones removed, removed ones recreated with their ids. Records that come
/// back unchanged stay the very same records, so that they produce no change.
TaskList restoredList(const TaskList& current, const std::map<std::string, std::optional<Task>>& images,
                      const std::unordered_set<std::string>* only, TimeMs now) {
    // A null `only` allows every id.
    auto allowed = [only](const std::string& id) { return !only || only->count(id) != 0; };
    TaskList out;
    out.reserve(current.size());
    std::unordered_set<std::string> present;
    // Each current task is kept as is when no image names it or it is not allowed; a null image
    // drops it. Otherwise the current updatedAt is copied in before comparing, so a task differing
    // only in its timestamp keeps its existing record.
    for (const auto& task : current) {
        present.insert(task->id);
        auto image = images.find(task->id);
        if (image == images.end() || !allowed(task->id)) {
            out.push_back(task);
            continue;
        }
        if (!image->second) {
            continue; // made after the moment
        }
        Task restored = *image->second;
        restored.updatedAt = task->updatedAt;
        if (restored == *task) {
            out.push_back(task);
            continue;
        }
        restored.updatedAt = now;
        out.push_back(makeTask(std::move(restored)));
    }
    // Tasks that existed at the moment but are missing now come back with their old ids and
    // fields, stamped now.
    for (const auto& [id, image] : images) {
        if (image && allowed(id) && present.count(id) == 0) {
            Task restored = *image;
            restored.updatedAt = now;
            out.push_back(makeTask(std::move(restored)));
        }
    }
    // Stable, so recreated tasks take their old places by pos and, on equal pos, follow the tasks
    // already present.
    std::stable_sort(out.begin(), out.end(),
                     [](const TaskPtr& a, const TaskPtr& b) { return a->pos < b->pos; });
    return out;
}

} // namespace

PortabilityApi::PortabilityApi(const Settings& settings, Storage& storage, const Guards& guards,
                               RoomHub& rooms, ChangeLog& log, UserCalendars& calendars, const Clock& clock,
                               IdSource& ids)
    : settings_(settings), storage_(storage), guards_(guards), rooms_(rooms), log_(log),
      calendars_(calendars), clock_(clock), ids_(ids) {}

Route PortabilityApi::memberRoute(std::string method, std::string_view resource,
                                  std::function<void(const RouteCall&, const HttpReply&)> handler,
                                  std::size_t bodyLimit) {
    // A refused membership is answered directly and the handler never runs.
    return {std::move(method), "/parties/bucket-party/{bucketId:id}/" + std::string(resource), Auth::Required,
            [this, handler = std::move(handler)](const RouteCall& call, const HttpReply& reply) {
                if (auto member = guards_.requireMember(*call.caller, call.param("bucketId")); !member) {
                    reply(member.refusal);
                    return;
                }
                handler(call, reply);
            },
            bodyLimit};
}

std::vector<Route> PortabilityApi::routes() {
    // One byte over the limit still reaches the handler, which refuses it with the import's own words.
    const std::size_t importBody = std::max(MAX_REQUEST_BODY, settings_.importLimitBytes + 1);
    return {
        memberRoute(
            "GET", "export",
            [this](const RouteCall& call, const HttpReply& reply) {
                exportBucket(call.param("bucketId"), call.request.target, reply);
            },
            MAX_REQUEST_BODY),
        memberRoute(
            "POST", "import",
            [this](const RouteCall& call, const HttpReply& reply) {
                importInto(*call.caller, call.param("bucketId"), call.request.target, call.request.body,
                           reply);
            },
            importBody),
        memberRoute(
            "GET", "history",
            [this](const RouteCall& call, const HttpReply& reply) {
                reply(history(call.param("bucketId"), call.request.target));
            },
            MAX_REQUEST_BODY),
        memberRoute(
            "POST", "restore",
            [this](const RouteCall& call, const HttpReply& reply) {
                restore(*call.caller, call.param("bucketId"), call.request.body, reply);
            },
            MAX_REQUEST_BODY),
    };
}

void PortabilityApi::exportBucket(const std::string& bucketId, std::string_view target,
                                  const HttpReply& reply) {
    // Text can be read for import but is refused for export; the Text case in the switch below is
    // never reached from here.
    auto formatName = queryParam(target, "format");
    auto format = formatName ? parseOutlineFormat(*formatName) : std::nullopt;
    if (!format || *format == OutlineFormat::Text) {
        reply(errorResponse(400, "format must be opml, markdown or json"));
        return;
    }
    // Membership has already passed, yet the bucket can still be missing, which answers 404.
    auto bucket = storage_.findBucket(bucketId);
    if (!bucket) {
        reply(errorResponse(404, "not found"));
        return;
    }
    // Tasks come from the room hub, so an export reflects edits held by a live room.
    TaskList tasks = rooms_.readTasks(bucketId);
    HttpResponse response;
    response.contentType = std::string(contentTypeOf(*format));
    switch (*format) {
    case OutlineFormat::Opml:
        // Due dates are local midnights; the owner's zone names the day they fall on.
        response.body = writeOpml(bucket->name, tasks, calendars_.forUser(bucket->ownerUid));
        break;
    case OutlineFormat::Markdown:
        response.body = writeMarkdown(tasks);
        break;
    case OutlineFormat::Json:
    case OutlineFormat::Text:
        response.body = taskListToJsonText(tasks);
        break;
    }
    response.headers.emplace_back("Content-Disposition",
                                  attachmentHeader(bucket->name, extensionOf(*format)));
    response.headers.emplace_back("Cache-Control", "no-store");
    reply(std::move(response));
}

void PortabilityApi::importInto(const Caller& caller, const std::string& bucketId, std::string_view target,
                                const std::string& body, const HttpReply& reply) {
    // The route lets one byte over the limit through, so an oversized body is answered here with
    // 413 rather than by the route.
    if (body.size() > settings_.importLimitBytes) {
        reply(tooLarge(settings_.importLimitBytes));
        return;
    }
    auto formatName = queryParam(target, "format");
    auto format = formatName ? parseOutlineFormat(*formatName) : std::nullopt;
    if (!format) {
        reply(errorResponse(400, "format must be opml, markdown, text or json"));
        return;
    }
    // Any read failure, limits included, is answered 400 with the reader's own message.
    auto read = readOutline(body, *format, importLimits(settings_));
    if (!read) {
        reply(errorResponse(400, read.error));
        return;
    }
    // Held in shared pointers because the edit and its callback may run after this call returns.
    auto items = std::make_shared<const std::vector<OutlineItem>>(std::move(*read.value));
    auto outcome = std::make_shared<ImportOutcome>();
    // Uses the importer's calendar, whereas export uses the bucket owner's.
    DateContext today{clock_.now(), &calendars_.forUser(caller.uid)};
    rooms_.editTasks(
        bucketId, appendItems(items, today, ids_, outcome),
        [reply, outcome](const std::string& error) {
            if (!error.empty()) {
                reply(outcome->refused ? errorResponse(400, error) : roomErrorResponse(error));
                return;
            }
            reply(jsonResponse(200, Json(Json::Object{{"created", outcome->created}})));
        },
        ChangeAuthor{caller.uid, false});
}

void PortabilityApi::importBucket(const Caller& caller, const Json& body, const HttpReply& reply) {
    const std::string* name = stringField(body, "name");
    const std::string* formatName = stringField(body, "format");
    const std::string* content = stringField(body, "content");
    // The bound is in bytes, so a 200-character name of multi-byte letters can be refused.
    if (!name || name->empty() || name->size() > 200) {
        reply(errorResponse(400, "name must be a text of 1 to 200 bytes"));
        return;
    }
    auto format = formatName ? parseOutlineFormat(*formatName) : std::nullopt;
    if (!format) {
        reply(errorResponse(400, "format must be opml, markdown, text or json"));
        return;
    }
    if (!content) {
        reply(errorResponse(400, "content must be the file's text"));
        return;
    }
    if (content->size() > settings_.importLimitBytes) {
        reply(tooLarge(settings_.importLimitBytes));
        return;
    }
    // Read before anything is made: a file that cannot be read leaves no empty bucket behind.
    auto read = readOutline(*content, *format, importLimits(settings_));
    if (!read) {
        reply(errorResponse(400, read.error));
        return;
    }
    // The new bucket is owned by the caller and made only once the file has been read.
    BucketRecord bucket{ids_.uuidV4(), *name, caller.uid, clock_.now()};
    storage_.createBucket(bucket, caller.login);
    auto items = std::make_shared<const std::vector<OutlineItem>>(std::move(*read.value));
    auto outcome = std::make_shared<ImportOutcome>();
    DateContext today{clock_.now(), &calendars_.forUser(caller.uid)};
    rooms_.editTasks(
        bucket.bucketId, appendItems(items, today, ids_, outcome),
        [this, reply, outcome, bucketId = bucket.bucketId](const std::string& error) {
            // Any failure, refused or not, deletes the bucket made above and closes its room.
            if (!error.empty()) {
                // Nothing of the file was stored; the empty bucket goes too.
                storage_.deleteBucket(bucketId);
                rooms_.closeBucket(bucketId);
                reply(outcome->refused ? errorResponse(400, error) : roomErrorResponse(error));
                return;
            }
            reply(
                jsonResponse(200, Json(Json::Object{{"bucketId", bucketId}, {"created", outcome->created}})));
        },
        ChangeAuthor{caller.uid, false});
}

HttpResponse PortabilityApi::history(const std::string& bucketId, std::string_view target) {
    // "0" or "-3" answer 400; "999" becomes 500.
    int limit = HISTORY_LIMIT;
    if (auto text = queryParam(target, "limit")) {
        auto value = parseInteger(*text);
        if (!value || *value < 1) {
            return errorResponse(400, "limit must be a positive whole number");
        }
        limit = static_cast<int>(std::min<std::int64_t>(*value, HISTORY_MAX));
    }
    std::optional<std::int64_t> before;
    // Any integer is taken as the change number to list before; only text that is not one is
    // refused.
    if (auto text = queryParam(target, "before")) {
        before = parseInteger(*text);
        if (!before) {
            return errorResponse(400, "before must be a change number");
        }
    }
    Json changes = Json::array();
    // `agent` appears only when true, and an empty uid becomes null. Task ids are stored as JSON
    // text; if that text fails to parse, the entry shows an empty array.
    for (const auto& entry : log_.list(bucketId, before, limit)) {
        Json author = Json::object();
        if (entry.author.agent) {
            author.set("agent", true);
        }
        author.set("uid", entry.author.uid.empty() ? Json(nullptr) : Json(entry.author.uid));
        auto ids = parseJson(entry.taskIds);
        changes.push(Json(Json::Object{{"seq", entry.seq},
                                       {"at", static_cast<std::int64_t>(entry.at)},
                                       {"author", std::move(author)},
                                       {"taskIds", ids ? std::move(*ids.value) : Json::array()}}));
    }
    return jsonResponse(200, Json(Json::Object{{"changes", std::move(changes)}}));
}

void PortabilityApi::restore(const Caller& caller, const std::string& bucketId, const std::string& body,
                             const HttpReply& reply) {
    // `at` must be a JSON number in an object; a fraction is truncated by the cast to TimeMs.
    auto parsed = parseJson(body);
    const Json* at = parsed && parsed.value->isObject() ? parsed.value->find("at") : nullptr;
    if (!at || !at->isNumber()) {
        reply(errorResponse(400, "at must be a time in milliseconds since the epoch"));
        return;
    }
    auto moment = static_cast<TimeMs>(at->asNumber());
    const TimeMs now = clock_.now();
    // A moment older than the retention window is refused before any edit is tried.
    if (moment < now - log_.retentionMs()) {
        reply(errorResponse(400, "that moment is before the history kept (" +
                                     std::to_string(settings_.historyRetentionDays) + " days)"));
        return;
    }
    std::optional<std::string> taskId;
    // A null taskId is treated like an absent one, which restores the whole bucket.
    if (const Json* id = parsed.value->find("taskId"); id && !id->isNull()) {
        if (!id->isString() || !isValidId(id->asString())) {
            reply(errorResponse(400, "taskId must be a task id"));
            return;
        }
        taskId = id->asString();
    }
    // Shared with the callback, which reports *seq as it stands when the reply is made.
    auto seq = std::make_shared<std::int64_t>(0);
    auto refused = std::make_shared<bool>(false);
    RoomEdit edit = [this, bucketId, moment, taskId, seq, refused, now](const TaskList& current) {
        // Read inside the edit, so the change number and the images match the list the edit is
        // applied to.
        const std::int64_t then = log_.seqAt(bucketId, moment);
        // A bucket's oldest changes may be gone past the most the log keeps; a list rebuilt from what is
        // left would be wrong, so such a moment is refused like one past the days kept.
        if (auto oldest = log_.oldestKept(bucketId); oldest && *oldest > then + 1) {
            *refused = true;
            return RoomEditResult{{}, "that moment is before the oldest change kept for this bucket", seq};
        }
        std::map<std::string, std::optional<Task>> images;
        // Each image is a task as it was at `then`, or nullopt for a task made afterwards.
        for (auto& [id, task] : log_.imagesAfter(bucketId, then, current)) {
            images.emplace(std::move(id), std::move(task));
        }
        // The full restore is built first so the subtree can be found in the restored list as well
        // as the current one; the union covers tasks moved into or out of the subtree since the
        // moment.
        TaskList target = restoredList(current, images, nullptr, now);
        if (taskId) {
            std::unordered_set<std::string> subtree;
            addSubtreeIds(current, *taskId, subtree);
            addSubtreeIds(target, *taskId, subtree);
            if (subtree.empty()) {
                *refused = true;
                return RoomEditResult{{}, "no such task in this bucket then or now", seq};
            }
            target = restoredList(current, images, &subtree, now);
        }
        // Kept records are the same pointers as in `current`, so computeChanges yields nothing for
        // them.
        return RoomEditResult{computeChanges(current, target), {}, seq};
    };
    rooms_.editTasks(
        bucketId, edit,
        [reply, seq, refused](const std::string& error) {
            if (!error.empty()) {
                reply(*refused ? errorResponse(400, error) : roomErrorResponse(error));
                return;
            }
            reply(jsonResponse(200, Json(Json::Object{{"seq", *seq}})));
        },
        ChangeAuthor{caller.uid, false}, EditTiming::AfterStored);
}

// Nothing is archived for a missing bucket or when no history is kept.
void PortabilityApi::archiveBeforeDelete(const std::string& bucketId) {
    auto bucket = storage_.findBucket(bucketId);
    // With no history kept a deleted bucket is gone at once, as its changes are.
    if (!bucket || settings_.historyRetentionDays == 0) {
        return;
    }
    auto seq = std::make_shared<std::int64_t>(0);
    TaskList tasks;
    // An edit that changes nothing is used to copy the room's current tasks and to obtain the
    // sequence number stored with the archive.
    rooms_.editTasks(
        bucketId,
        [&tasks, seq](const TaskList& current) {
            tasks = current;
            return RoomEditResult{{}, {}, seq};
        },
        [](const std::string&) {});
    // Members are stored with role name, username and join time so they can be reinstated with the
    // bucket.
    Json members = Json::array();
    for (const auto& member : storage_.listMembers(bucketId)) {
        members.push(Json(Json::Object{{"uid", member.uid},
                                       {"role", roleName(member.role)},
                                       {"username", member.username},
                                       {"joinedAt", static_cast<std::int64_t>(member.joinedAt)}}));
    }
    log_.archive(DeletedBucket{bucketId, bucket->name, bucket->ownerUid, bucket->createdAt, clock_.now(),
                               *seq, members.dump(), taskListToJsonText(tasks)});
}

// Only each bucket's id, name and deletion time are returned.
HttpResponse PortabilityApi::listDeletedBuckets(const Caller& caller) {
    Json buckets = Json::array();
    for (const auto& bucket : log_.deletedBuckets(caller.uid, clock_.now())) {
        buckets.push(Json(Json::Object{{"bucketId", bucket.bucketId},
                                       {"name", bucket.name},
                                       {"deletedAt", static_cast<std::int64_t>(bucket.deletedAt)}}));
    }
    return jsonResponse(200, Json(Json::Object{{"buckets", std::move(buckets)}}));
}

void PortabilityApi::restoreDeletedBucket(const Caller& caller, const Json& body, const HttpReply& reply) {
    const std::string* bucketId = stringField(body, "bucketId");
    // An id that still names a live bucket is refused with 409 before the archive is touched, so
    // the archive entry is taken only when it can be restored.
    if (!bucketId || !isValidId(*bucketId)) {
        reply(errorResponse(400, "expected bucketId"));
        return;
    }
    if (storage_.findBucket(*bucketId)) {
        reply(errorResponse(409, "this bucket exists"));
        return;
    }
    auto archived = log_.takeDeleted(*bucketId, caller.uid, clock_.now());
    if (!archived) {
        reply(errorResponse(404, "no bucket of yours was deleted with this id within the history kept"));
        return;
    }
    // If the archived task text fails to parse, the bucket is still recreated, empty, and
    // `created` reports 0.
    auto tasks = parseTaskList(archived->tasks);
    // The caller becomes owner while the original creation time is kept; the log then gets back
    // the archived members and sequence number.
    storage_.createBucket(BucketRecord{archived->bucketId, archived->name, caller.uid, archived->createdAt},
                          caller.login);
    log_.reinstate(archived->bucketId, archived->members, archived->seq);
    ChangeSet creates;
    if (tasks) {
        for (auto& task : *tasks.value) {
            creates.push_back(TaskChange::create(task));
        }
    }
    // Counted before `creates` is moved into the edit.
    auto count = creates.size();
    rooms_.editTasks(
        archived->bucketId,
        [creates = std::move(creates)](const TaskList&) {
            return RoomEditResult{creates, {}, nullptr};
        },
        [reply, bucketId = archived->bucketId, name = archived->name, count](const std::string& error) {
            if (!error.empty()) {
                reply(roomErrorResponse(error));
                return;
            }
            reply(jsonResponse(
                200, Json(Json::Object{{"bucketId", bucketId}, {"name", name}, {"created", count}})));
        },
        ChangeAuthor{caller.uid, false});
}

} // namespace nubo::server
