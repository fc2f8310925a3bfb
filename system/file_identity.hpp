#pragma once

// Which file a name or handle refers to, whatever the spelling: the same
// file under two names, through a link, or the running program itself.

#include <cstdint>
#include <filesystem>

namespace vostrel {

struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool known = false;

    bool same_as(const file_identity& other) const {
        return known && other.known && device == other.device && index == other.index;
    }
};

// The file that `path` names now; unknown when there is none.
file_identity identify(const std::filesystem::path& path);

// The running program's own file.
file_identity program_identity();

}  // namespace vostrel
