#pragma once

// What the file system under a folder says of names that differ only in
// case: FAT, exFAT and Windows take them for one file, ext4 does not.

#include <cstdint>
#include <filesystem>

#include "rules/collection.hpp"
#include "system/file_identity.hpp"

namespace vostrel {

// Whether names in `folder` that differ only in case name one file: on
// Windows, and on Linux on FAT and exFAT (kernel or FUSE mounts), yes.
bool folder_ignores_case(const std::filesystem::path& folder);

// Whether `folder` lists an entry spelt exactly `name`: on a card through
// FUSE every spelling of one file has an inode number of its own, so only
// the listing tells "GAME.SMS" beside "game.sms" (ext4) from one file.
// False on Windows, and when the folder can not be read.
bool lists_exactly(const std::filesystem::path& folder, native_view name);

// Whether two file names are the same but for case, as
// same_entry_ignoring_case compares them.
bool same_name_ignoring_case(native_view a, native_view b);

// A hash that two file names the same but for case share.
std::uint64_t name_hash_ignoring_case(native_view name);

// Whether `folder`, which was `at_start`, has gone since: a card pulled,
// or a FUSE driver that died and lists nothing while the kernel still
// answers for the folder. One the user may not list is there all the same.
bool folder_gone(const std::filesystem::path& folder, const file_identity& at_start);

}  // namespace vostrel
