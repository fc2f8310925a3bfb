#pragma once

// Inside system/ only: the walk up a path to the nearest folder that is
// there, the same on both platforms but for how a path is looked at.

#include <filesystem>
#include <optional>
#include <utility>

namespace vostrel {

// The folder that holds `path`: "." for a bare name, nothing at the top.
inline std::optional<std::filesystem::path> folder_above(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    if (parent == path) {
        return std::nullopt;
    }
    return parent;
}

// `folder`, or the nearest folder on its way that `look` finds there.
// `look(path)` is true when something is there, false when nothing is, and
// nothing when the look failed otherwise, which ends the walk with nothing.
template <typename Look>
std::optional<std::filesystem::path> nearest_there_by(std::filesystem::path folder, Look look) {
    for (;;) {
        const std::optional<bool> there = look(folder);
        if (!there) {
            return std::nullopt;
        }
        if (*there) {
            return folder;
        }
        std::optional<std::filesystem::path> parent = folder_above(folder);
        if (!parent) {
            return std::nullopt;
        }
        folder = std::move(*parent);
    }
}

}  // namespace vostrel
