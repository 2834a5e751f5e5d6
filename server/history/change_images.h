#pragma once

// What a restore needs from the changes after a moment: each touched task as it was at that moment. The
// backends step through the changes in order and feed them here; only a change that touched a task not
// seen yet needs its records read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nubo::server {

class ChangeImages {
public:
    explicit ChangeImages(std::string bucketId) : bucketId_(std::move(bucketId)) {}

    /// Reads a change's task id list (JSON array text); true when it names a task with no image yet.
    bool needsRecords(std::string_view taskIds);
    /// Takes the change's records (JSON object text from task id to record or null).
    void addRecords(std::string_view before);

    /// For a change whose records cannot be found.
    [[noreturn]] void unreadable() const;

    /// Task id to its record as it was, or nothing when it did not exist then.
    std::vector<std::pair<std::string, std::optional<std::string>>> take() { return std::move(images_); }

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::string bucketId_;
    std::unordered_set<std::string, StringHash, std::equal_to<>> seen_;
    std::vector<std::pair<std::string, std::optional<std::string>>> images_;
    std::vector<std::string_view> ids_;
    std::vector<std::string> parsedIds_;
};

} // namespace nubo::server
