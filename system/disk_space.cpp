#include "system/disk_space.hpp"

namespace vostrel {

std::size_t folders_to_make(const std::filesystem::path& folder) {
    const std::optional<std::filesystem::path> there = nearest_folder_there(folder);
    if (!there) {
        return 0;
    }
    std::size_t count = 0;
    for (std::filesystem::path path = folder; path != *there; ++count) {
        std::filesystem::path parent = path.parent_path();
        if (parent.empty()) {
            parent = ".";
        }
        if (parent == path) {
            break;
        }
        path = std::move(parent);
    }
    return count;
}

}  // namespace vostrel
