#pragma once

// Linux's POSIX ACLs as the kernel stores them, and what a file's
// permission bits make of them. Plain byte work, so that every rule is
// tested on its own.
//
// A file's access ACL, and a folder's default one, are extended attributes:
// a 4-byte version, then 8-byte entries of a 16-bit tag, 16-bit
// permissions and a 32-bit id, all little-endian.

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel {

inline constexpr const char* access_acl_attribute = "system.posix_acl_access";
inline constexpr const char* default_acl_attribute = "system.posix_acl_default";

// The ACL in an attribute's bytes; empty, meaning none, when they do not
// have its shape.
std::string acl_from_attribute(std::string bytes);

// The entries of an ACL that the permission bits stand for.
struct acl_classes {
    unsigned owner = 0;
    unsigned group = 0;  // the owning group's own entry
    unsigned mask = 07;  // what bounds the group class; all when there is none
    unsigned other = 0;
    bool masked = false;
};

acl_classes classes_of(std::string_view acl);

// The permission bits an ACL stands for, as stat shows them: the owner's,
// the mask's (else the group's), the others'.
std::uint32_t mode_of_acl(std::string_view acl);

// What the owning group itself may do under `acl` (empty: none) on a file
// of `mode`: with a mask, the group bits of the mode are the mask, which
// also bounds the named users.
unsigned owning_group_access(std::string_view acl, std::uint32_t mode);

// The ACL with the owning group's entry emptied, for a file whose group
// could not be kept.
std::string without_group_access(std::string acl);

// The bits a file created with 0666 gets, as open(2) gives them: narrowed
// by the umask, or, in a folder with a default ACL, by that ACL.
std::uint32_t new_file_mode(std::string_view folder_default_acl, std::uint32_t umask);

// The permission bits of a replacement whose ACL could not be given to it,
// from the old file's `mode` and `acl`. What can't be kept is narrowed,
// never widened: a new owner (the running user) gets only `own_access`,
// what that user could do before, and a group that can't be kept nothing.
std::uint32_t narrowed_mode(std::uint32_t mode, std::string_view acl, unsigned own_access,
                            bool owner_kept, bool group_kept);

}  // namespace vostrel
