#pragma once

// What the file system under a folder says of names: which long name a
// short one (an 8.3 alias) stands for.

#include <filesystem>
#include <optional>

namespace vostrel {

// The other file that `name` opens only as its short name (8.3 alias),
// which NTFS and FAT give every long name and which opens the file as
// well: FindFirstFileW finds a file by either, and reports its long one.
// Nothing when the name is the file's own, ignoring case, or when that
// can not be told.
std::optional<std::filesystem::path> long_name_behind(const std::filesystem::path& name);

}  // namespace vostrel
