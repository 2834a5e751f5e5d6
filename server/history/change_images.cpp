#include "history/change_images.h"

#include "base/json.h"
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
        if (seen_.find(id) == seen_.end()) {
            return true;
        }
    }
    return false;
}

void ChangeImages::addRecords(std::string_view before) {
    auto parsed = parseJson(before);
    if (!parsed || !parsed.value->isObject()) {
        unreadable();
    }
    // The earliest change after the moment holds each task as it was at that moment.
    for (auto& [id, record] : parsed.value->asObject()) {
        if (seen_.insert(id).second) {
            images_.emplace_back(id, record.isNull() ? std::nullopt : std::optional(record.dump()));
        }
    }
}

} // namespace nubo::server
