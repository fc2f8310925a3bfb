#pragma once

// What a dry run adds up as it goes: the room its DOLs would take on the
// disk, against the room there is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/result.hpp"
#include "system/disk_space.hpp"

namespace vostrel {

class room_needed {
public:
    // For DOLs that would be written into `folder`, or into the folder a
    // run would make there, with its missing parents: `folders` of them.
    explicit room_needed(const std::filesystem::path& folder, std::size_t folders = 0);

    // A DOL that would be created takes its clusters, and gives back those
    // of the file it replaces, which goes only once the DOL is written
    // whole beside it. In a folder still to be made its name, of
    // `name_size` bytes, takes room in the folder too.
    void add(const dol_result& result, std::size_t name_size = 0);

    // The line that sets what `dols` DOLs need beside the room there is,
    // and the one that says they would not fit when so. False then.
    bool report(std::size_t dols) const;

private:
    // What the folders to be made take: a cluster each, and the DOLs'
    // folder as many as its entries need.
    std::uint64_t folders_room() const;

    std::optional<disk_space> space_;
    std::size_t folders_;
    std::uint64_t entries_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t freed_ = 0;
    // The most the DOLs take at once: what those before a DOL took, less
    // what the files they replaced gave back, and the DOL itself.
    std::uint64_t peak_ = 0;
};

}  // namespace vostrel
