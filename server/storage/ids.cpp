/*
 * Accepts an id only when it has exactly 36 characters: lowercase hex digits with hyphens at fixed
 * places.
 */
#include "storage/ids.h"

namespace nubo::server {

bool isValidId(std::string_view id) {
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        // Indices 8, 13, 18 and 23 follow the 8-4-4-4 digit groups, and uppercase hex digits fail
        // the check below.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace nubo::server
