#pragma once

// A compact notation for small task trees in tests, read and written.

#include "core/task.h"
#include "core/tree.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::testing {

inline constexpr TimeMs BUILT_AT = 1'000;

// Builds a well-formed list from an outline such as "A .A1 ..A11 B/complete _e": each leading dot is one
// level of depth, the name is the id and the title, a name starting with "_" has an empty title, and a
// status may follow a slash. Positions are 1000, 2000, … as in a fresh list.
inline TaskList outline(std::string_view text) {
    TaskList list;
    std::vector<std::string> lastAtDepth;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word) {
        Task task;
        std::size_t dots = word.find_first_not_of('.');
        task.depth = static_cast<int>(dots);
        std::string name = word.substr(dots);
        if (auto slash = name.find('/'); slash != std::string::npos) {
            task.status = parseStatus(name.substr(slash + 1)).value();
            name.resize(slash);
        }
        task.id = name;
        task.title = name.starts_with('_') ? "" : name;
        task.pos = POS_GAP * static_cast<double>(list.size() + 1);
        task.createdAt = task.updatedAt = BUILT_AT;
        if (dots > 0) {
            task.parentId = lastAtDepth[dots - 1];
        }
        lastAtDepth.resize(dots + 1);
        lastAtDepth[dots] = name;
        list.push_back(makeTask(std::move(task)));
    }
    return list;
}

// The outline of a list in the same notation; tasks the operation created show as "+".
inline std::string describe(const TaskList& list) {
    std::string out;
    for (const TaskPtr& task : list) {
        if (!out.empty()) {
            out += ' ';
        }
        out += std::string(static_cast<std::size_t>(task->depth), '.');
        out += task->id.starts_with("00000000-") ? "+" : task->id;
        if (task->status != Status::Draft) {
            out += '/';
            out += statusName(task->status);
        }
    }
    return out;
}

} // namespace nubo::testing
