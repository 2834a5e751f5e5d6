#pragma once

// The step of the history each change set makes: who, when, which tasks, and what of each is needed to
// undo it. A task's whole record is kept only now and then (see WHOLE_RECORD_SPACING); in between a change
// keeps the previous values of the fields it replaced, a few dozen bytes instead of a whole record, since
// every byte of the log goes through the write-ahead log, its sync and its checkpoint.

#include "core/task.h"
#include "history/change_log.h"
#include "storage/storage.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nubo::server {

class HistoryRecorder {
public:
    /// The record of change `seq`, which turned `before` into `after` and touched `touched`.
    ChangeRecord record(const TaskList& before, const TaskList& after,
                        const std::unordered_set<std::string>& touched, std::int64_t seq, TimeMs at,
                        const ChangeAuthor& author);

    /// For when records made may never be stored (the change sets were withdrawn): from now on each task
    /// keeps its whole record again at its next change.
    void forget() { lastWhole_.clear(); }

private:
    /// Per task, the number of the last change that kept its whole record or made it. Only ever behind
    /// what is stored, never ahead: a change it does not know of makes a whole record sooner, not later.
    std::unordered_map<std::string, std::int64_t> lastWhole_;
    /// Past this many entries the old ones go, so a long-lived room with many short-lived tasks stays small.
    std::size_t pruneAt_ = 1024;
};

/// Appends `"field":value,…` for each field whose value differs between the two records, with its value
/// in `before`.
void appendChangedFields(std::string& out, const Task& before, const Task& after);

} // namespace nubo::server
