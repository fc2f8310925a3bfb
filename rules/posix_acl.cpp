/*
 * Turns the bytes of a stored POSIX ACL into permission bits, and narrows those bits when an
 * owner, group or ACL cannot be carried over. acl_from_attribute checks the shape first; the other
 * functions then step through the entries by fixed offsets. classes_of gathers the entries that
 * name no particular user or group, and the mode and group calculations build on its result. No
 * state is kept between calls.
 */
#include "rules/posix_acl.hpp"

#include <cstddef>

namespace vostrel {
namespace {

constexpr unsigned acl_user_obj = 0x01;
constexpr unsigned acl_group_obj = 0x04;
constexpr unsigned acl_mask = 0x10;
constexpr unsigned acl_other = 0x20;
constexpr std::size_t acl_header_size = 4;
constexpr std::size_t acl_entry_size = 8;

unsigned acl_tag(std::string_view acl, std::size_t entry) {
    return static_cast<unsigned char>(acl[entry]) |
           (static_cast<unsigned>(static_cast<unsigned char>(acl[entry + 1])) << 8);
}

unsigned acl_permissions(std::string_view acl, std::size_t entry) {
    return static_cast<unsigned char>(acl[entry + 2]) & 07u;
}

}  // namespace

std::string acl_from_attribute(std::string bytes) {
    // The first test keeps the subtraction from wrapping. Sizes 4, 12 and 20 pass; 13 does not.
    if (bytes.size() < acl_header_size || (bytes.size() - acl_header_size) % acl_entry_size != 0) {
        return {};
    }
    return bytes;
}

acl_classes classes_of(std::string_view acl) {
    acl_classes classes;
    for (std::size_t entry = acl_header_size; entry + acl_entry_size <= acl.size();
         entry += acl_entry_size) {
        const unsigned permissions = acl_permissions(acl, entry);
        switch (acl_tag(acl, entry)) {
        case acl_user_obj:
            classes.owner = permissions;
            break;
        case acl_group_obj:
            classes.group = permissions;
            break;
        case acl_mask:
            classes.mask = permissions;
            classes.masked = true;
            break;
        case acl_other:
            classes.other = permissions;
            break;
        // Entries for named users and groups end here: the mode has no bits for them.
        default:
            break;
        }
    }
    return classes;
}

std::uint32_t mode_of_acl(std::string_view acl) {
    const acl_classes classes = classes_of(acl);
    const unsigned group = classes.masked ? classes.mask : classes.group;
    return (classes.owner << 6) | (group << 3) | classes.other;
}

unsigned owning_group_access(std::string_view acl, std::uint32_t mode) {
    if (acl.empty()) {
        return (mode >> 3) & 07u;
    }
    const acl_classes classes = classes_of(acl);
    // Without a mask entry the mask is still 07, so the group's own bits pass whole.
    return classes.group & classes.mask;
}

std::string without_group_access(std::string acl) {
    for (std::size_t entry = acl_header_size; entry + acl_entry_size <= acl.size();
         entry += acl_entry_size) {
        if (acl_tag(acl, entry) == acl_group_obj) {
            acl[entry + 2] = 0;
            acl[entry + 3] = 0;
        }
    }
    return acl;
}

std::uint32_t new_file_mode(std::string_view folder_default_acl, std::uint32_t umask) {
    // A umask of 022 gives 0644. A default ACL takes the umask's place.
    return folder_default_acl.empty() ? 0666 & ~umask : mode_of_acl(folder_default_acl) & 0666;
}

std::uint32_t narrowed_mode(std::uint32_t mode, std::string_view acl, unsigned own_access,
                            bool owner_kept, bool group_kept) {
    const unsigned owner_bits = owner_kept ? (mode >> 6) & 07u : own_access & 07u;
    // The mode's group bits may be the mask, not the group's own access: mode 0664 with a group
    // entry of 4 and a mask of 6 gives 4, hence 0644.
    const unsigned group_bits =
        group_kept ? owning_group_access(acl, mode) & ((mode >> 3) & 07u) : 0u;
    return (owner_bits << 6) | (group_bits << 3) | (mode & 07u);
}

}  // namespace vostrel
