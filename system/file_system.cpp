/*
 * Tells whether a folder has gone by listing it, then comparing its identity with the earlier one.
 */
#include "system/file_system.hpp"

#include <system_error>

namespace vostrel {

bool folder_gone(const std::filesystem::path& folder, const file_identity& at_start) {
    // With no earlier identity to compare, nothing can be called gone.
    if (!at_start.known) {
        return false;
    }
    std::error_code unlisted;
    const std::filesystem::directory_iterator listing(folder, unlisted);
    return (unlisted && unlisted != std::errc::permission_denied) ||
           !identify(folder).same_as(at_start);
}

}  // namespace vostrel
