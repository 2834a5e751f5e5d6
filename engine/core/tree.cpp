/*
 * Edits a task outline stored as a flat list in display order, where each task's depth builds the
 * tree and a task's subtree is the run of deeper tasks right after it. Each operation takes the
 * list by const reference and builds a new list in which changed tasks are copied, edited and
 * rebuilt through makeTask. It returns that list with the index to focus, or nullopt when the
 * operation does not apply. Positions must rise strictly down the list, and posBetween, respace
 * and makeRoom keep gaps between them. findInvariantViolation checks the rules every operation is
 * meant to keep.
 */
#include "core/tree.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

namespace nubo {

namespace {

// Indexed by the ListOp value, so the order must match the enum; parseListOp turns a matching
// name's index back into the op.
constexpr std::array<std::string_view, LIST_OP_COUNT> LIST_OP_NAMES = {
    "insertAfter", "indent",      "outdent",       "moveUp",         "moveDown",
    "deleteTask",  "forceDelete", "statusForward", "statusBackward", "toggleComplete",
};

int depthAt(const TaskList& list, std::size_t index) {
    return list[index]->depth;
}

// Callers pass a plain int, so negative or past-the-end indexes become nullopt here, and each
// operation refuses them before reading the list.
std::optional<std::size_t> validIndex(const TaskList& list, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(index);
}

OpResult result(TaskList list, std::size_t focus) {
    return OpResult{makeList(std::move(list)), static_cast<int>(focus)};
}

// With nothing after, only the order matters. Otherwise the middle must lie strictly between both
// neighbours and at least MIN_POS_GAP from each.
bool roomBetween(double before, double middle, std::optional<double> after) {
    if (!after) {
        return middle > before;
    }
    return before < middle && middle < *after && middle - before >= MIN_POS_GAP &&
           *after - middle >= MIN_POS_GAP;
}

// The new task at `at` sits too close to a neighbour. Grows a range around it, always towards the
// sparser side, until evenly spacing the range between its outer neighbours leaves ROOMY_POS_GAP, then
// re-spaces that range only. A range that reaches either end of the list always has room.
void makeRoom(TaskList& out, std::size_t at, TimeMs now) {
    constexpr double OPEN = std::numeric_limits<double>::infinity();
    std::size_t start = at;
    std::size_t end = at + 1;
    while (start > 0 && end < out.size()) {
        double span = out[end]->pos - out[start - 1]->pos;
        // The range holds end - start tasks, which leaves end - start + 1 gaps between its outer
        // neighbours. For example, one task between neighbours at 10 and 11 gives a span of 1 over
        // 2 gaps, or 0.5 each.
        if (span / static_cast<double>(end - start + 1) >= ROOMY_POS_GAP) {
            break;
        }
        // A side with no further task counts as infinitely roomy, so the range grows towards a
        // list end, and reaching it ends the loop. Ties grow to the left.
        double leftGap = start >= 2 ? out[start - 1]->pos - out[start - 2]->pos : OPEN;
        double rightGap = end + 1 < out.size() ? out[end + 1]->pos - out[end]->pos : OPEN;
        if (leftGap >= rightGap) {
            --start;
        } else {
            ++end;
        }
    }
    respace(out, start, end - start, now);
}

OpOutcome removeSubtree(const TaskList& list, std::size_t index) {
    std::size_t end = subtreeEnd(list, index);
    // A subtree that spans the whole list is refused, so a removal never empties it. The task
    // after the removed block is never deeper than the removed task, so the depth steps and parent
    // ids that remain stay valid.
    if (index == 0 && end == list.size()) {
        return std::nullopt;
    }
    TaskList out;
    out.reserve(list.size() - (end - index));
    out.insert(out.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(index));
    out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(end), list.end());
    return result(std::move(out), index == 0 ? 0 : index - 1);
}

// A parent whose direct children all share one status takes it over, and so on up the chain. The new
// list already holds the changed task; ancestors are replaced as they take the status.
void carryStatusUp(TaskList& out, std::size_t changed, TimeMs now) {
    std::optional<std::size_t> ancestor = parentIndex(out, changed);
    while (ancestor) {
        std::size_t a = *ancestor;
        int childDepth = out[a]->depth + 1;
        std::size_t end = subtreeEnd(out, a);
        std::optional<Status> shared;
        bool agree = true;
        // Only direct children vote. Deeper descendants are skipped, since their status already
        // reached the children through earlier steps of this chain.
        for (std::size_t j = a + 1; j < end && agree; ++j) {
            if (out[j]->depth != childDepth) {
                continue;
            }
            if (!shared) {
                shared = out[j]->status;
            } else if (out[j]->status != *shared) {
                agree = false;
            }
        }
        // Stops at the first ancestor whose children disagree or which already has the shared
        // status, so ancestors above it are never re-checked. Ancestors get a new updatedAt but
        // keep their statusChangedAt.
        if (!agree || !shared || out[a]->status == *shared) {
            return;
        }
        Task parent = *out[a];
        parent.status = *shared;
        parent.updatedAt = now;
        out[a] = makeTask(std::move(parent));
        ancestor = parentIndex(out, a);
    }
}

// Always yields a result, even when the status is unchanged; setStatus is the caller that refuses
// a no-op. Focus stays on the changed task.
OpOutcome applyStatus(const TaskList& list, std::size_t index, Status status, TimeMs now) {
    TaskList out = list;
    Task task = *list[index];
    task.status = status;
    task.updatedAt = now;
    task.statusChangedAt = now;
    out[index] = makeTask(std::move(task));
    carryStatusUp(out, index, now);
    return result(std::move(out), index);
}

} // namespace

std::string generateId(IdSource& ids) {
    return ids.uuidV4();
}

// Examples: before 1000 and after 2000 give 1500; only before 1000 gives 1000 + POS_GAP; only
// after gives after - POS_GAP, but never below 1.0.
double posBetween(std::optional<double> before, std::optional<double> after) {
    if (before && after) {
        // Halved first: the sum of two large positions could overflow where their midpoint cannot.
        return *before / 2 + *after / 2;
    }
    if (before) {
        return *before + POS_GAP;
    }
    if (after) {
        return std::max(1.0, *after - POS_GAP);
    }
    return POS_GAP;
}

Task newTask(const OpContext& context) {
    assert(context.ids != nullptr && "a new task needs an id source");
    Task task;
    task.id = generateId(*context.ids);
    // A placeholder; callers that put the task into a non-empty list replace it.
    task.pos = POS_GAP;
    task.createdAt = context.now;
    task.updatedAt = context.now;
    return task;
}

// Returns one past the last descendant, which is the first later task that is not deeper. For
// depths 0,1,2,1,0, subtreeEnd(0) is 4 and subtreeEnd(1) is 3.
std::size_t subtreeEnd(const TaskList& list, std::size_t index) {
    int depth = depthAt(list, index);
    std::size_t end = index + 1;
    while (end < list.size() && depthAt(list, end) > depth) {
        ++end;
    }
    return end;
}

std::optional<std::size_t> previousSibling(const TaskList& list, std::size_t index) {
    int depth = depthAt(list, index);
    // Walks backwards and stops after index 0. Reaching a shallower task first means `index` is
    // its parent's first child.
    for (std::size_t j = index; j-- > 0;) {
        int other = depthAt(list, j);
        if (other == depth) {
            return j;
        }
        if (other < depth) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> nextSibling(const TaskList& list, std::size_t index) {
    std::size_t end = subtreeEnd(list, index);
    // A shallower task right after the subtree means `index` is its parent's last child.
    if (end < list.size() && depthAt(list, end) == depthAt(list, index)) {
        return end;
    }
    return std::nullopt;
}

std::optional<std::size_t> parentIndex(const TaskList& list, std::size_t index) {
    int depth = depthAt(list, index);
    if (depth == 0) {
        return std::nullopt;
    }
    // Relies on depths stepping up by at most one, so the nearest earlier task one level up is the
    // parent.
    for (std::size_t j = index; j-- > 0;) {
        if (depthAt(list, j) == depth - 1) {
            return j;
        }
    }
    return std::nullopt;
}

// Spreads `count` tasks evenly over count + 1 slots between the outer neighbours. A missing
// neighbour is placed POS_GAP per slot beyond the other one. For example, before 10, after 20 and
// count 4 give 12, 14, 16 and 18. Each respaced task gets updatedAt = now.
void respace(TaskList& list, std::size_t start, std::size_t count, TimeMs now) {
    if (count == 0) {
        return;
    }
    std::optional<double> before = start > 0 ? std::optional(list[start - 1]->pos) : std::nullopt;
    std::optional<double> after =
        start + count < list.size() ? std::optional(list[start + count]->pos) : std::nullopt;
    double slots = static_cast<double>(count + 1);
    double lower = before ? *before : after.value_or(POS_GAP) - POS_GAP * slots;
    double upper = after ? *after : before.value_or(0) + POS_GAP * slots;
    for (std::size_t j = 0; j < count; ++j) {
        Task task = *list[start + j];
        task.pos = lower + static_cast<double>(j + 1) / slots * (upper - lower);
        task.updatedAt = now;
        list[start + j] = makeTask(std::move(task));
    }
}

void shiftSubtree(TaskList& out, std::size_t start, std::size_t end, int delta,
                  const std::optional<std::string>& parentOfStart, TimeMs now) {
    // The other parents lie inside the subtree, so one walk with the last id seen at each depth finds
    // them all.
    int rootDepth = out[start]->depth;
    std::vector<const std::string*> lastAtRelativeDepth;
    for (std::size_t j = start; j < end; ++j) {
        auto relative = static_cast<std::size_t>(out[j]->depth - rootDepth);
        Task task = *out[j];
        task.depth += delta;
        task.updatedAt = now;
        if (j == start) {
            // Only the subtree's root takes the given parent. Each descendant takes the last id
            // seen one relative level above it.
            task.parentId = parentOfStart;
        } else if (relative > 0 && relative <= lastAtRelativeDepth.size()) {
            task.parentId = *lastAtRelativeDepth[relative - 1];
        }
        // Otherwise the stored depths skip a level; the task keeps the parent it had rather than the
        // walk reading past what it has seen.
        out[j] = makeTask(std::move(task));
        // Dropping deeper entries keeps a later task from taking its parent from a branch that has
        // already closed.
        lastAtRelativeDepth.resize(relative + 1);
        // Points at the id of the task just stored in `out`. That entry is not reassigned again
        // during the walk.
        lastAtRelativeDepth[relative] = &out[j]->id;
    }
}

void positionBetweenNeighbours(TaskList& list, std::size_t at, TimeMs now) {
    std::optional<double> before = at > 0 ? std::optional(list[at - 1]->pos) : std::nullopt;
    std::optional<double> after = at + 1 < list.size() ? std::optional(list[at + 1]->pos) : std::nullopt;
    Task task = *list[at];
    task.pos = posBetween(before, after);
    // At the head of the list only the gap to the next task is checked. Otherwise roomBetween
    // checks both sides, and a task that does not fit has a range around it re-spaced.
    bool fits = before ? roomBetween(*before, task.pos, after) : !after || *after - task.pos >= MIN_POS_GAP;
    list[at] = makeTask(std::move(task));
    if (!fits) {
        makeRoom(list, at, now);
    }
}

// Returns a message for the first broken rule, naming the task's index, or nullopt when the list
// holds.
std::optional<std::string> findInvariantViolation(const TaskList& list) {
    // The last id seen at each depth; while depths step by at most one this is exactly each depth's
    // nearest preceding task.
    std::vector<const std::string*> lastAtDepth;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TaskPtr& task = list[i];
        std::string where = "task " + std::to_string(i);
        if (!task) {
            return where + " is missing";
        }
        if (i == 0 && task->depth != 0) {
            return where + " is first but has depth " + std::to_string(task->depth);
        }
        if (task->depth < 0) {
            return where + " has negative depth " + std::to_string(task->depth);
        }
        if (i > 0 && task->depth > list[i - 1]->depth + 1) {
            return where + " has depth " + std::to_string(task->depth) + " after depth " +
                   std::to_string(list[i - 1]->depth);
        }
        if (!std::isfinite(task->pos)) {
            return where + " has a position that is not a finite number";
        }
        if (i > 0 && !(task->pos > list[i - 1]->pos)) {
            return where + " has pos " + std::to_string(task->pos) + ", not above " +
                   std::to_string(list[i - 1]->pos);
        }
        auto depth = static_cast<std::size_t>(task->depth);
        std::optional<std::string> expected;
        if (depth > 0) {
            // The depth-step check above guarantees that an entry exists for depth - 1 by the time
            // it is read.
            expected = *lastAtDepth[depth - 1];
        }
        if (task->parentId != expected) {
            return where + " has parentId " + task->parentId.value_or("null") + ", not " +
                   expected.value_or("null");
        }
        lastAtDepth.resize(depth + 1);
        lastAtDepth[depth] = &task->id;
    }
    return std::nullopt;
}

std::string_view listOpName(ListOp op) {
    // `op` must be a real ListOp value, because it is used as an index with no check.
    return LIST_OP_NAMES[static_cast<std::size_t>(op)];
}

std::optional<ListOp> parseListOp(std::string_view name) {
    for (std::size_t i = 0; i < LIST_OP_NAMES.size(); ++i) {
        if (LIST_OP_NAMES[i] == name) {
            return static_cast<ListOp>(i);
        }
    }
    return std::nullopt;
}

OpOutcome insertAfter(const TaskList& list, int index, const OpContext& context) {
    Task task = newTask(context);
    // An empty list or a negative index appends at the end, with the depth and parentId of a fresh
    // task.
    if (list.empty() || index < 0) {
        // Appending at the end: placing it at POS_GAP in a list that already holds tasks would put it
        // out of order, so it follows the last task instead.
        if (!list.empty()) {
            task.pos = posBetween(list.back()->pos, std::nullopt);
        }
        TaskList out;
        out.reserve(list.size() + 1);
        out.insert(out.end(), list.begin(), list.end());
        out.push_back(makeTask(std::move(task)));
        return result(std::move(out), list.size());
    }
    auto i = validIndex(list, index);
    if (!i) {
        return std::nullopt;
    }
    // The new task becomes the next sibling, placed after the whole subtree. For depths 0,1,1,0,
    // insertAfter(0) inserts at index 3 with depth 0 and the same parent as task 0.
    std::size_t at = subtreeEnd(list, *i);
    task.depth = list[*i]->depth;
    task.parentId = list[*i]->parentId;

    TaskList out;
    out.reserve(list.size() + 1);
    out.insert(out.end(), list.begin(), list.begin() + static_cast<std::ptrdiff_t>(at));
    out.push_back(makeTask(std::move(task)));
    out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(at), list.end());
    positionBetweenNeighbours(out, at, context.now);
    return result(std::move(out), at);
}

OpOutcome indent(const TaskList& list, int index, const OpContext& context) {
    auto i = validIndex(list, index);
    // Refuses the first task, and a task already deeper than the one above it, since a first child
    // has no earlier sibling to go under.
    if (!i || *i == 0 || depthAt(list, *i) > depthAt(list, *i - 1)) {
        return std::nullopt;
    }
    auto sibling = previousSibling(list, *i);
    if (!sibling) {
        return std::nullopt;
    }
    TaskList out = list;
    // The subtree becomes the last child of the previous sibling. The order is unchanged, so
    // positions stay as they are.
    shiftSubtree(out, *i, subtreeEnd(list, *i), +1, list[*sibling]->id, context.now);
    return result(std::move(out), *i);
}

OpOutcome outdent(const TaskList& list, int index, const OpContext& context) {
    auto i = validIndex(list, index);
    if (!i || depthAt(list, *i) == 0) {
        return std::nullopt;
    }
    int depth = depthAt(list, *i);
    std::optional<std::string> grandparentId;
    // When the parent is at the top level there is no grandparent, and the task becomes a
    // top-level task with no parentId.
    if (auto parent = parentIndex(list, *i)) {
        if (auto grandparent = parentIndex(list, *parent)) {
            grandparentId = list[*grandparent]->id;
        }
    }
    std::size_t end = subtreeEnd(list, *i);
    TaskList out = list;
    shiftSubtree(out, *i, end, -1, grandparentId, context.now);
    // The former siblings that followed now hang under the outdented task; their own subtrees move along
    // unchanged.
    for (std::size_t j = end; j < list.size() && depthAt(list, j) >= depth; ++j) {
        if (depthAt(list, j) == depth) {
            Task sibling = *list[j];
            sibling.parentId = list[*i]->id;
            sibling.updatedAt = context.now;
            out[j] = makeTask(std::move(sibling));
        }
    }
    return result(std::move(out), *i);
}

OpOutcome moveUp(const TaskList& list, int index, const OpContext& context) {
    auto i = validIndex(list, index);
    if (!i) {
        return std::nullopt;
    }
    auto previous = previousSibling(list, *i);
    if (!previous) {
        return std::nullopt;
    }
    std::size_t end = subtreeEnd(list, *i);
    TaskList out = list;
    // Swaps the previous sibling's subtree with this task's subtree. For A(0), A1(1), B(0),
    // moveUp(2) gives B, A, A1.
    std::rotate(out.begin() + static_cast<std::ptrdiff_t>(*previous),
                out.begin() + static_cast<std::ptrdiff_t>(*i),
                out.begin() + static_cast<std::ptrdiff_t>(end));
    // The swapped blocks keep their old positions, which are now out of order. The whole range is
    // re-spaced between the unchanged outer neighbours.
    respace(out, *previous, end - *previous, context.now);
    return result(std::move(out), *previous);
}

OpOutcome moveDown(const TaskList& list, int index, const OpContext& context) {
    auto i = validIndex(list, index);
    if (!i) {
        return std::nullopt;
    }
    auto next = nextSibling(list, *i);
    if (!next) {
        return std::nullopt;
    }
    std::size_t end = subtreeEnd(list, *next);
    TaskList out = list;
    std::rotate(out.begin() + static_cast<std::ptrdiff_t>(*i),
                out.begin() + static_cast<std::ptrdiff_t>(*next),
                out.begin() + static_cast<std::ptrdiff_t>(end));
    respace(out, *i, end - *i, context.now);
    // Focus follows the moved task, which now starts after the next sibling's block. For A, A1, B,
    // moveDown(0) gives B, A, A1 with focus at 0 + 1.
    return result(std::move(out), *i + (end - *next));
}

OpOutcome deleteTask(const TaskList& list, int index, const OpContext&) {
    auto i = validIndex(list, index);
    // Only a task with an empty title is deleted, and never the last remaining task. forceDelete
    // drops the title rule. Both remove the whole subtree.
    if (!i || list.size() <= 1 || !list[*i]->title.empty()) {
        return std::nullopt;
    }
    return removeSubtree(list, *i);
}

OpOutcome forceDelete(const TaskList& list, int index, const OpContext&) {
    auto i = validIndex(list, index);
    if (!i || list.size() <= 1) {
        return std::nullopt;
    }
    return removeSubtree(list, *i);
}

OpOutcome statusForward(const TaskList& list, int index, const OpContext& context) {
    auto i = validIndex(list, index);
    if (!i || list[*i]->status == Status::Released) {
        return std::nullopt;
    }
    // Steps to the adjacent Status value, with Released as the end it refuses to pass and Draft as
    // the end statusBackward refuses.
    auto next = static_cast<Status>(static_cast<int>(list[*i]->status) + 1);
    return applyStatus(list, *i, next, context.now);
}

OpOutcome statusBackward(const TaskList& list, int index, const OpContext& context) {
    auto i = validIndex(list, index);
    if (!i || list[*i]->status == Status::Draft) {
        return std::nullopt;
    }
    auto previous = static_cast<Status>(static_cast<int>(list[*i]->status) - 1);
    return applyStatus(list, *i, previous, context.now);
}

OpOutcome toggleComplete(const TaskList& list, int index, const OpContext& context) {
    auto i = validIndex(list, index);
    if (!i) {
        return std::nullopt;
    }
    Status status = isDone(list[*i]->status) ? Status::Todo : Status::Complete;
    return applyStatus(list, *i, status, context.now);
}

OpOutcome runListOp(ListOp op, const TaskList& list, int index, const OpContext& context) {
    switch (op) {
    case ListOp::InsertAfter:
        return insertAfter(list, index, context);
    case ListOp::Indent:
        return indent(list, index, context);
    case ListOp::Outdent:
        return outdent(list, index, context);
    case ListOp::MoveUp:
        return moveUp(list, index, context);
    case ListOp::MoveDown:
        return moveDown(list, index, context);
    case ListOp::DeleteTask:
        return deleteTask(list, index, context);
    case ListOp::ForceDelete:
        return forceDelete(list, index, context);
    case ListOp::StatusForward:
        return statusForward(list, index, context);
    case ListOp::StatusBackward:
        return statusBackward(list, index, context);
    case ListOp::ToggleComplete:
        return toggleComplete(list, index, context);
    }
    // Reached only for a value outside the enum.
    return std::nullopt;
}

OpOutcome setStatus(const TaskList& list, int index, Status status, const OpContext& context) {
    auto i = validIndex(list, index);
    // An unchanged status is refused, so a no-op leaves every timestamp as it was.
    if (!i || list[*i]->status == status) {
        return std::nullopt;
    }
    return applyStatus(list, *i, status, context.now);
}

} // namespace nubo
