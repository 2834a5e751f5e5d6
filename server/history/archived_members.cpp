/*
 * Turns an archived bucket's member list, given as JSON text, into member records: text that is
 * not a JSON array yields none, and any entry lacking a string uid, role or username or a numeric
 * joinedAt is dropped.
 */
#include "history/archived_members.h"

#include "base/json.h"

namespace nubo::server {

std::vector<ArchivedMember> readArchivedMembers(std::string_view members) {
    std::vector<ArchivedMember> out;
    auto parsed = parseJson(members);
    // Unreadable text and an empty array both give an empty list, so a caller cannot tell them
    // apart.
    if (!parsed || !parsed.value->isArray()) {
        return out;
    }
    for (const Json& member : parsed.value->asArray()) {
        const Json* uid = member.find("uid");
        const Json* role = member.find("role");
        const Json* username = member.find("username");
        const Json* joinedAt = member.find("joinedAt");
        if (!uid || !uid->isString() || !role || !role->isString() || !username || !username->isString() ||
            !joinedAt || !joinedAt->isNumber()) {
            continue;
        }
        out.push_back({uid->asString(), role->asString(), username->asString(),
                       static_cast<TimeMs>(joinedAt->asNumber())});
    }
    return out;
}

} // namespace nubo::server
