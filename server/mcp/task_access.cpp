/*
 * Forwards the assistant tools' reads and edits to the room hub, so assistant changes take the
 * same path as a member's.
 */
#include "mcp/task_access.h"

namespace nubo::server {

void TaskAccess::edit(const std::string& bucketId, const RoomEdit& edit,
                      const std::function<void(std::string)>& done, const ChangeAuthor& author) {
    rooms_.editTasks(bucketId, edit, done, author);
}

TaskList TaskAccess::read(const std::string& bucketId) {
    return rooms_.readTasks(bucketId);
}

} // namespace nubo::server
