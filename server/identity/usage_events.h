#pragma once

// Usage events: which account did what kind of thing, for counting. The sink keeps the uid, the event's
// name and its plain flags; texts that could say who someone is (names, addresses, task content) are
// dropped before anything is written. Off unless the settings turn it on.

#include "base/json.h"
#include "core/task.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace nubo::server {

class UsageEvents {
public:
    /// Appends to `path` when `enabled`; otherwise every record is dropped.
    UsageEvents(bool enabled, std::string path) : enabled_(enabled), path_(std::move(path)) {}
    ~UsageEvents();
    UsageEvents(const UsageEvents&) = delete;
    UsageEvents& operator=(const UsageEvents&) = delete;

    bool enabled() const { return enabled_; }

    /// Records one event; `properties` is filtered as above. False when `name` is not an event name.
    bool record(const std::string& uid, const std::string& name, const Json* properties, TimeMs now);

private:
    bool enabled_;
    std::string path_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

/// Lower-case letters, digits and underscores, 1 to 64 of them.
bool isEventName(std::string_view name);

} // namespace nubo::server
