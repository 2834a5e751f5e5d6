#include "search/tasks_fingerprint.h"

#include "search/search_text.h"

#include <string>

namespace nubo {

namespace {

void mix(std::uint32_t& hash, std::uint32_t unit) {
    hash = hash * 31u + unit;
}

void mixText(std::uint32_t& hash, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Ids, statuses and numbers are ASCII; only the rest needs decoding.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            mix(hash, static_cast<unsigned char>(text[at++]));
            continue;
        }
        char32_t c;
        at += decodeUtf8(text, at, c);
        if (c < 0x10000) {
            mix(hash, c);
        } else {
            c -= 0x10000;
            mix(hash, 0xD800 + (c >> 10));
            mix(hash, 0xDC00 + (c & 0x3FF));
        }
    }
}

} // namespace

std::int32_t tasksFingerprint(const TaskList& tasks) {
    // Unsigned arithmetic wraps by definition; the result is read back as two's complement.
    std::uint32_t hash = 0;
    for (const auto& task : tasks) {
        mixText(hash, task->id);
        mixText(hash, ":");
        mixText(hash, statusName(task->status));
        mixText(hash, ":");
        mixText(hash, task->priority ? priorityName(*task->priority) : "null");
        mixText(hash, ":");
        mixText(hash, task->dueDate ? std::to_string(*task->dueDate) : "null");
    }
    return static_cast<std::int32_t>(hash);
}

} // namespace nubo
