#pragma once

// The kernel's rules for symbolic links, applied by hand to the DOL's name
// before anything is created: which file the name really reaches.

#include <filesystem>
#include <optional>

namespace vostrel {

// Follows symbolic links by hand so that a dangling link names the file it
// would create, just as opening the link for writing would; nothing when
// the kernel would not follow one of them.
std::optional<std::filesystem::path> follow_links(std::filesystem::path path);

}  // namespace vostrel
