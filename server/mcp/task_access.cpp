#include "mcp/task_access.h"

#include "rooms/stored_tasks.h"

#include <unordered_set>

namespace nubo::server {

void TaskAccess::edit(const std::string& bucketId, const RoomEdit& edit,
                      const std::function<void(std::string)>& done, const ChangeAuthor& author) {
    if (rooms_ && rooms_->editTasks(bucketId, edit, done, author)) {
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
            addChangedIds(touched, result.changes);
            RoomWrite write{bucketId, data.seq + 1, {}, {}, {}};
            addTouchedRows(write, after, touched);
            storage_.commitRoomWrites({write});
        }
    }
    done(error);
}

} // namespace nubo::server
