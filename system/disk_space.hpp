#pragma once

// What a run that writes nothing needs to know of where it would write:
// the room there, and whether the folder and the files in it could be
// made. A folder still to be made is judged by the nearest folder on its
// way that is there: the folder would be made on that one's file system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "system/system_error.hpp"

namespace vostrel {

struct disk_space {
    // What the running user may still fill.
    std::uint64_t free = 0;
    // The unit a file's room is counted in: a file of one byte takes a
    // whole cluster.
    std::uint64_t cluster = 1;
};

std::optional<disk_space> space_for(const std::filesystem::path& folder);

// `folder`, or the nearest folder on its way that is there; nothing when
// what is on the way can't be looked at.
std::optional<std::filesystem::path> nearest_folder_there(const std::filesystem::path& folder);

// How many folders making `folder` would make: it and its missing parents,
// none when it is there.
std::size_t folders_to_make(const std::filesystem::path& folder);

// What making `folder` and its missing parents would meet: done when it
// is a folder already or could be made. Not done, and no error, when
// something that is not a folder is in the way, as make_folder says.
step_outcome folder_could_be_made(const std::filesystem::path& folder);

// What creating a file in `folder` would meet: no such folder, one the
// user may not write, or a file system mounted read-only. Done when
// nothing tells that it would fail.
step_outcome file_could_be_made_in(const std::filesystem::path& folder);

// The room a file of `size` bytes takes in clusters of `cluster` bytes.
constexpr std::uint64_t room_of(std::uint64_t size, std::uint64_t cluster) {
    return cluster <= 1 ? size : (size + cluster - 1) / cluster * cluster;
}

}  // namespace vostrel
