/*
 * Applies edits named by task id by building a new list that reuses the old list's records.
 * slotFor turns a placement into a row, depth and parent, and the row helpers from tree.h then fix
 * positions and depths. A refusal returns a TreeEdit with error and errorId set and an empty list.
 * Lookups scan the list row by row, except in removeSubtrees, which builds an id map once.
 */
#include "core/tree_edits.h"

#include "core/tree.h"

#include <unordered_map>
#include <utility>

namespace nubo {

namespace {

// Linear scan; if ids repeat, the first matching row is returned.
std::optional<std::size_t> rowOf(const TaskList& list, std::string_view id) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->id == id) {
            return i;
        }
    }
    return std::nullopt;
}

/// The row a placement names in `list`, with the depth and parent a task takes there.
struct Slot {
    std::size_t at = 0;
    int depth = 0;
    std::optional<std::string> parentId;
};

TreeEdit refused(TreeEditError error, std::string id) {
    TreeEdit edit;
    edit.error = error;
    edit.errorId = std::move(id);
    return edit;
}

/// The slot `where` names, or the refusal when it names a task the list does not hold.
std::optional<Slot> slotFor(const TaskList& list, const Placement& where, TreeEdit& refusal) {
    // afterId takes precedence, and parentId is then ignored. Placing after a sibling means after
    // its whole subtree, so the task does not land among the sibling's children: a sibling at row
    // 2 with children at rows 3–4 gives at = 5, at the sibling's depth.
    if (where.afterId) {
        auto sibling = rowOf(list, *where.afterId);
        if (!sibling) {
            refusal = refused(TreeEditError::NoSuchSibling, *where.afterId);
            return std::nullopt;
        }
        return Slot{subtreeEnd(list, *sibling), list[*sibling]->depth, list[*sibling]->parentId};
    }
    if (where.parentId) {
        auto parent = rowOf(list, *where.parentId);
        if (!parent) {
            refusal = refused(TreeEditError::NoSuchParent, *where.parentId);
            return std::nullopt;
        }
        // A first child goes right after the parent row; a last child goes after the parent's
        // whole subtree.
        std::size_t at = where.first ? *parent + 1 : subtreeEnd(list, *parent);
        return Slot{at, list[*parent]->depth + 1, where.parentId};
    }
    // With neither id the slot is at the top level, at row 0 or at the end.
    return Slot{where.first ? 0 : list.size(), 0, std::nullopt};
}

} // namespace

TreeEdit insertAt(const TaskList& list, Task task, const Placement& where, TimeMs now) {
    TreeEdit edit;
    auto slot = slotFor(list, where, edit);
    if (!slot) {
        return edit;
    }
    task.depth = slot->depth;
    task.parentId = std::move(slot->parentId);
    edit.list.reserve(list.size() + 1);
    edit.list.insert(edit.list.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(slot->at));
    edit.list.push_back(makeTask(std::move(task)));
    edit.list.insert(edit.list.end(), list.begin() + static_cast<std::ptrdiff_t>(slot->at), list.end());
    // The position is set only after the task is in edit.list, because its neighbours are read
    // from there; this may also re-space surrounding rows.
    positionBetweenNeighbours(edit.list, slot->at, now);
    edit.at = slot->at;
    edit.count = 1;
    return edit;
}

TreeEdit moveSubtree(const TaskList& list, std::string_view id, const Placement& where, TimeMs now) {
    auto row = rowOf(list, id);
    if (!row) {
        return refused(TreeEditError::NoSuchTask, std::string(id));
    }
    std::size_t end = subtreeEnd(list, *row);
    // Both ids are checked, even though slotFor uses only afterId when it is given. The range
    // [row, end) includes the task itself, so placing it after or under itself is refused too.
    for (const auto& named : {where.afterId, where.parentId}) {
        auto at = named ? rowOf(list, *named) : std::nullopt;
        if (at && *at >= *row && *at < end) {
            return refused(TreeEditError::IntoOwnSubtree, *named);
        }
    }

    // The list without the subtree is where the placement is read; the subtree then goes in whole.
    TaskList rest;
    rest.reserve(list.size());
    rest.insert(rest.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(*row));
    rest.insert(rest.end(), list.begin() + static_cast<std::ptrdiff_t>(end), list.end());
    TreeEdit edit;
    // slot->at is a row of rest, and rest's first slot->at rows also begin edit.list, so the moved
    // subtree starts at slot->at in the new list.
    auto slot = slotFor(rest, where, edit);
    if (!slot) {
        return edit;
    }
    std::size_t count = end - *row;
    edit.list.reserve(list.size());
    edit.list.insert(edit.list.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(slot->at));
    edit.list.insert(edit.list.end(), list.begin() + static_cast<std::ptrdiff_t>(*row),
                     list.begin() + static_cast<std::ptrdiff_t>(end));
    edit.list.insert(edit.list.end(), rest.begin() + static_cast<std::ptrdiff_t>(slot->at), rest.end());
    // The same delta applies to every moved row: a root at depth 2 moved to the top level gives
    // -2, so its child at depth 3 becomes depth 1.
    shiftSubtree(edit.list, slot->at, slot->at + count, slot->depth - list[*row]->depth, slot->parentId, now);
    respace(edit.list, slot->at, count, now);
    edit.at = slot->at;
    edit.count = count;
    return edit;
}

TreeEdit removeSubtrees(const TaskList& list, const std::vector<std::string>& ids) {
    // The keys are views of the records' own ids, so they stay valid only while list holds those
    // records.
    std::unordered_map<std::string_view, std::size_t> rows;
    rows.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        rows.emplace(list[i]->id, i);
    }
    TreeEdit edit;
    std::vector<bool> removed(list.size(), false);
    for (const auto& id : ids) {
        auto found = rows.find(id);
        if (found == rows.end()) {
            return refused(TreeEditError::NoSuchTask, id);
        }
        std::size_t row = found->second;
        // An id already removed through an ancestor named earlier, or named twice, is skipped
        // rather than refused.
        if (removed[row]) {
            continue;
        }
        for (std::size_t j = row, end = subtreeEnd(list, row); j < end; ++j) {
            // Rows marked by an earlier id are skipped, so each removed id appears once even when
            // a descendant was named first.
            if (!removed[j]) {
                removed[j] = true;
                edit.removedIds.push_back(list[j]->id);
            }
        }
    }
    // With an empty ids, nothing is removed and the result is a full copy with count 0, not a
    // refusal.
    if (!edit.removedIds.empty() && edit.removedIds.size() == list.size()) {
        return refused(TreeEditError::WouldEmptyList, ids.empty() ? std::string() : ids.front());
    }
    edit.list.reserve(list.size() - edit.removedIds.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!removed[i]) {
            edit.list.push_back(list[i]);
        }
    }
    edit.count = edit.removedIds.size();
    return edit;
}

} // namespace nubo
