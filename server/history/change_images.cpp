#include "history/change_images.h"

#include "base/json.h"
#include "core/task_json.h"
#include "storage/storage.h"

namespace nubo::server {

namespace {

/// The ids of a change's task list, which this server wrote as `["id",…]` of ids that need no
/// unescaping; anything else goes through the JSON reader. False when it is not a list of strings.
bool readIds(std::string_view text, std::vector<std::string_view>& ids, std::vector<std::string>& parsed) {
    ids.clear();
    bool plain = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    for (std::size_t at = 1; plain && at + 1 < text.size();) {
        const std::size_t close = text.find('"', at + 1);
        if (text[at] != '"' || close == std::string_view::npos || close + 1 >= text.size()) {
            plain = false;
            break;
        }
        std::string_view id = text.substr(at + 1, close - at - 1);
        if (id.find('\\') != std::string_view::npos) {
            plain = false;
            break;
        }
        ids.push_back(id);
        at = close + 1;
        if (text[at] == ',') {
            ++at;
        } else if (at != text.size() - 1) {
            plain = false;
        }
    }
    if (plain) {
        return true;
    }
    ids.clear();
    parsed.clear();
    auto json = parseJson(text);
    if (!json || !json.value->isArray()) {
        return false;
    }
    for (const Json& id : json.value->asArray()) {
        if (!id.isString()) {
            return false;
        }
        parsed.push_back(id.asString());
    }
    ids.assign(parsed.begin(), parsed.end());
    return true;
}

} // namespace

void ChangeImages::unreadable() const {
    throw StorageError("a change of bucket " + bucketId_ + " has an unreadable history entry");
}

bool ChangeImages::needsRecords(std::string_view taskIds) {
    if (!readIds(taskIds, ids_, parsedIds_)) {
        unreadable();
    }
    for (std::string_view id : ids_) {
        if (settled_.find(id) == settled_.end()) {
            return true;
        }
    }
    return false;
}

namespace {

/// Sets the gathered fields on `task`; false when one cannot be read.
bool applyFields(Task& task, const std::vector<std::pair<TaskField, Json>>& fields) {
    for (const auto& [field, value] : fields) {
        if (readTaskField(field, value, task)) {
            return false;
        }
    }
    return true;
}

} // namespace

void ChangeImages::addRecords(std::string_view before, std::string_view fields) {
    auto wholes = parseJson(before);
    if (!wholes || !wholes.value->isObject()) {
        unreadable();
    }
    // The earliest change after the moment that keeps a task's whole record holds it as it was then, but
    // for the fields an earlier change replaced.
    for (auto& [id, record] : wholes.value->asObject()) {
        if (!settled_.insert(id).second) {
            continue;
        }
        auto gathered = partial_.find(id);
        if (record.isNull()) {
            if (gathered != partial_.end()) {
                unreadable(); // a change replaced fields of a task that did not exist yet
            }
            images_.emplace_back(id, std::nullopt);
            continue;
        }
        auto task = readTask(record);
        if (!task || (gathered != partial_.end() && !applyFields(*task.value, gathered->second))) {
            unreadable();
        }
        if (gathered != partial_.end()) {
            partial_.erase(gathered);
        }
        images_.emplace_back(id, std::move(task.value));
    }
    if (fields.empty()) {
        return;
    }
    auto replaced = parseJson(fields);
    if (!replaced || !replaced.value->isObject()) {
        unreadable();
    }
    for (auto& [id, values] : replaced.value->asObject()) {
        if (!values.isObject()) {
            unreadable();
        }
        if (settled_.count(id) != 0) {
            continue;
        }
        auto& gathered = partial_[id];
        for (auto& [name, value] : values.asObject()) {
            auto field = parseTaskField(name);
            if (!field) {
                unreadable();
            }
            bool known = false;
            for (const auto& [seen, _] : gathered) {
                known = known || seen == *field;
            }
            if (!known) {
                gathered.emplace_back(*field, std::move(value));
            }
        }
    }
}

std::vector<TaskImage> ChangeImages::take(const TaskList& current) {
    if (!partial_.empty()) {
        for (const auto& task : current) {
            auto gathered = partial_.find(task->id);
            if (gathered == partial_.end()) {
                continue;
            }
            Task then = *task;
            if (!applyFields(then, gathered->second)) {
                unreadable();
            }
            images_.emplace_back(task->id, std::move(then));
        }
    }
    return std::move(images_);
}

} // namespace nubo::server
