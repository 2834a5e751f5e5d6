/*
 * Appends usage events to a file, one JSON object per line. Before writing, isEventName and the
 * property filter drop anything that is not a flag, a number or a listed choice. The file is
 * opened on the first kept event and shared under mutex_; the destructor closes it.
 */
#include "identity/usage_events.h"

#include <algorithm>

#include <sys/stat.h>

namespace nubo::server {

namespace {

/// The text-valued properties that name a choice, never a person.
constexpr std::string_view TEXT_PROPERTIES[] = {"method"};

// A choice is event-name text of at most 32 characters, so a "method" value such as "token"
// passes, while one with spaces or capitals is dropped.
bool isChoice(std::string_view text) {
    return isEventName(text) && text.size() <= 32;
}

} // namespace

bool isEventName(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

UsageEvents::~UsageEvents() {
    if (file_) {
        std::fclose(file_);
    }
}

bool UsageEvents::record(const std::string& uid, const std::string& name, const Json* properties,
                         TimeMs now) {
    if (!isEventName(name)) {
        return false;
    }
    // A bad name is refused even when recording is off, so callers get the same answer either way.
    if (!enabled_) {
        return true;
    }
    Json kept = Json::object();
    if (properties && properties->isObject()) {
        for (const auto& [key, value] : properties->asObject()) {
            if (!isEventName(key)) {
                continue;
            }
            bool textChoice = value.isString() && isChoice(value.asString()) &&
                              std::find(std::begin(TEXT_PROPERTIES), std::end(TEXT_PROPERTIES), key) !=
                                  std::end(TEXT_PROPERTIES);
            if (value.isBool() || value.isNumber() || textChoice) {
                kept.set(key, value);
            }
        }
    }
    Json line(Json::Object{{"at", static_cast<std::int64_t>(now)},
                           {"uid", uid},
                           {"event", name},
                           {"properties", std::move(kept)}});
    std::string text = line.dump() + "\n";
    std::lock_guard lock(mutex_);
    // A failed open leaves file_ null, so each later event tries to open the file again.
    if (!file_) {
        file_ = std::fopen(path_.c_str(), "a");
        if (!file_) {
            return true; // counting is best-effort; the user's action succeeded
        }
        ::chmod(path_.c_str(), 0600);
    }
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
    return true;
}

} // namespace nubo::server
