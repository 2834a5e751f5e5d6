// Pasting an outline into a row, and importing a file into the open bucket: the store actions that insert
// many tasks at once.

#include "core/tree.h"
#include "outline/outline.h"
#include "store/task_store.h"

namespace nubo {

std::optional<std::vector<OutlineItem>> TaskStore::readForInsert(std::string_view text,
                                                                 OutlineFormat format) {
    auto read = readOutline(text, format);
    if (!read || read.value->empty()) {
        return std::nullopt;
    }
    // Typing still waiting to be sent goes first, so the insert is a change of its own after it.
    flushPendingEdits();
    ownChange();
    return std::move(read.value);
}

int TaskStore::pasteOutline(int index, std::string_view text) {
    const TaskList& list = *tasks_;
    const bool inRange = index >= 0 && static_cast<std::size_t>(index) < list.size();
    if (!isMultiLineText(text) || (!inRange && !list.empty())) {
        return 0;
    }
    auto items = readForInsert(text, detectOutlineFormat(text));
    if (!items) {
        return 0;
    }
    const TaskList& current = *tasks_;
    OutlinePlacement placement;
    std::size_t start = 0;
    std::size_t end = 0;
    if (!current.empty()) {
        const auto row = static_cast<std::size_t>(index);
        const Task& task = *current[row];
        end = subtreeEnd(current, row);
        // A fresh empty row is where the user meant the outline to go.
        const bool replaceRow = task.title.empty() && end == row + 1;
        start = replaceRow ? row : end;
        placement.depth = task.depth;
        placement.parentId = task.parentId;
        if (start > 0) {
            placement.posAfter = current[start - 1]->pos;
        }
        if (end < current.size()) {
            placement.posBefore = current[end]->pos;
        }
    }
    return insertOutline(*items, placement, start, end);
}

int TaskStore::importOutline(std::string_view text, OutlineFormat format) {
    if (!bucketId_) {
        return 0;
    }
    auto items = readForInsert(text, format);
    if (!items) {
        return 0;
    }
    const TaskList& current = *tasks_;
    // After everything, at the top level, as the server's import of a file into a bucket places it.
    OutlinePlacement placement;
    if (!current.empty()) {
        placement.posAfter = current.back()->pos;
    }
    return insertOutline(*items, placement, current.size(), current.size());
}

int TaskStore::insertOutline(const std::vector<OutlineItem>& items, const OutlinePlacement& placement,
                             std::size_t start, std::size_t end) {
    const TaskList& current = *tasks_;
    TaskList inserted =
        outlineToTasks(items, placement, DateContext{host_.clock.now(), &host_.calendar}, host_.ids);
    TaskList next;
    next.reserve(current.size() - (end - start) + inserted.size());
    next.insert(next.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(start));
    next.insert(next.end(), inserted.begin(), inserted.end());
    next.insert(next.end(), current.begin() + static_cast<std::ptrdiff_t>(end), current.end());
    const int count = static_cast<int>(inserted.size());
    TaskListPtr before = tasks_;
    replaceTasks(makeList(std::move(next)));
    pendingFocusId_ = inserted.back()->id;
    if (adapter_) {
        adapter_->syncChanges(before, tasks_);
    }
    scheduleCopy();
    changed();
    return count;
}

} // namespace nubo
