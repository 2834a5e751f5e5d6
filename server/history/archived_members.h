#pragma once

// The member list kept with a deleted bucket, read back when its owner restores it. Entries that are not
// whole (a hand-edited or older archive) are skipped rather than failing the restore.

#include "core/task.h"

#include <string>
#include <string_view>
#include <vector>

namespace nubo::server {

struct ArchivedMember {
    std::string uid;
    std::string role;
    std::string username;
    TimeMs joinedAt = 0;
};

/// The members in `members` (the archive's JSON array text); none when it is not one.
std::vector<ArchivedMember> readArchivedMembers(std::string_view members);

} // namespace nubo::server
