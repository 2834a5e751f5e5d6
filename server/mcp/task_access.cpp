#include "mcp/task_access.h"

#include "core/task_json.h"

#include <cstdio>
#include <unordered_set>

namespace nubo::server {

namespace {

TaskList readStoredTasks(const std::string& bucketId, const RoomData& data) {
    TaskList tasks;
    tasks.reserve(data.taskJson.size());
    for (const auto& text : data.taskJson) {
        auto parsed = parseJson(text);
        auto task = parsed ? readTask(*parsed.value) : ReadResult<Task>{std::nullopt, parsed.error};
        if (!task) {
            std::fprintf(stderr, "nubo-server: a stored task of bucket %s is unreadable: %s\n",
                         bucketId.c_str(), task.error.c_str());
            continue;
        }
        tasks.push_back(makeTask(std::move(*task.value)));
    }
    return tasks;
}

} // namespace

void TaskAccess::edit(const std::string& bucketId, const RoomEdit& edit,
                      std::function<void(std::string)> done) {
    if (rooms_ && rooms_->editTasks(bucketId, edit, done)) {
        return;
    }
    editInStorage(bucketId, edit, done);
}

TaskList TaskAccess::read(const std::string& bucketId) {
    TaskList current;
    edit(
        bucketId,
        [&current](const TaskList& tasks) {
            current = tasks;
            return RoomEditResult{};
        },
        [](const std::string&) {});
    return current;
}

void TaskAccess::editInStorage(const std::string& bucketId, const RoomEdit& edit,
                               const std::function<void(std::string)>& done) {
    std::string error;
    {
        std::lock_guard lock(storageMutex_);
        RoomData data = storage_.loadRoom(bucketId);
        TaskList before = readStoredTasks(bucketId, data);
        RoomEditResult result = edit(before);
        if (!result.error.empty() || result.changes.empty()) {
            error = result.error;
        } else {
            TaskList after = applyPatches(before, result.changes);
            std::unordered_set<std::string> touched;
            for (const auto& change : result.changes) {
                touched.insert(change.op == ChangeOp::Create ? change.task->id : change.taskId);
            }
            RoomWrite write{bucketId, data.seq + 1, {}, {}};
            std::unordered_set<std::string> present;
            for (const auto& task : after) {
                if (touched.count(task->id) != 0 && present.insert(task->id).second) {
                    StoredTask stored{task->id, task->pos, task->createdAt, {}};
                    appendTaskJson(stored.json, *task);
                    write.upserts.push_back(std::move(stored));
                }
            }
            for (const auto& id : touched) {
                if (present.count(id) == 0) {
                    write.deletes.push_back(id);
                }
            }
            storage_.commitRoomWrites({write});
        }
    }
    done(error);
}

} // namespace nubo::server
