/*
 * Counts the folders still to be made by climbing from the wanted one to the nearest that is
 * there.
 */
#include "system/disk_space.hpp"

#include <utility>

#include "system/nearest_folder.hpp"

namespace vostrel {

std::size_t folders_to_make(const std::filesystem::path& folder) {
    const std::optional<std::filesystem::path> there = nearest_folder_there(folder);
    if (!there) {
        return 0;
    }
    std::size_t count = 0;
    // With only a there, a/b/c steps to a/b and then a: two to make.
    for (std::filesystem::path path = folder; path != *there; ++count) {
        std::optional<std::filesystem::path> parent = folder_above(path);
        if (!parent) {
            break;
        }
        path = std::move(*parent);
    }
    return count;
}

}  // namespace vostrel
