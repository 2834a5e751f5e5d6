/*
 * Converts between a bucket's stored rows and in-memory tasks. Reading parses each row's JSON into
 * a task, and writing turns the ids touched by changes into upserts and deletes on a RoomWrite.
 */
#include "rooms/stored_tasks.h"

#include "core/task_json.h"

#include <cstdio>

namespace nubo::server {

TaskList readStoredTasks(const std::string& bucketId, const RoomData& data) {
    TaskList tasks;
    tasks.reserve(data.taskJson.size());
    for (const auto& text : data.taskJson) {
        auto parsed = parseJson(text);
        // Parse failures become failed reads so both kinds of bad row reach one report; the row is
        // skipped and the rest still load.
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

StoredTask storedTask(const Task& task) {
    StoredTask stored{task.id, task.pos, task.createdAt, {}};
    appendTaskJson(stored.json, task);
    return stored;
}

void addChangedIds(std::unordered_set<std::string>& ids, const ChangeSet& changes) {
    for (const auto& change : changes) {
        // A create names its task through the task it carries, other ops through taskId.
        ids.insert(change.op == ChangeOp::Create ? change.task->id : change.taskId);
    }
}

void addTouchedRows(RoomWrite& write, const TaskList& tasks, const std::unordered_set<std::string>& touched) {
    std::unordered_set<std::string> present;
    for (const auto& task : tasks) {
        // present stops a task listed twice from getting two upserts; touched ids never found
        // become deletes.
        if (touched.count(task->id) != 0 && present.insert(task->id).second) {
            write.upserts.push_back(storedTask(*task));
        }
    }
    for (const auto& id : touched) {
        if (present.count(id) == 0) {
            write.deletes.push_back(id);
        }
    }
}

} // namespace nubo::server
