#include "system/disk_space.hpp"

#include <windows.h>

#include <string>

#include "system/nearest_folder.hpp"
#include "system/paths.hpp"

namespace vostrel {
namespace {

// `folder`, or the nearest folder on its way that is there, with its
// attributes; nothing when what is there on the way can't be looked at.
std::optional<std::filesystem::path> nearest_there(const std::filesystem::path& folder,
                                                   DWORD& attributes) {
    return nearest_there_by(
        folder, [&attributes](const std::filesystem::path& path) -> std::optional<bool> {
            attributes = ::GetFileAttributesW(api_path(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                return true;
            }
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return false;
            }
            return std::nullopt;
        });
}

bool is_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::optional<std::filesystem::path> nearest_folder_there(const std::filesystem::path& folder) {
    DWORD attributes = 0;
    return nearest_there(folder, attributes);
}

std::optional<disk_space> space_for(const std::filesystem::path& folder) {
    DWORD attributes = 0;
    const std::optional<std::filesystem::path> there = nearest_there(folder, attributes);
    if (!there || !is_folder(attributes)) {
        return std::nullopt;
    }
    const std::wstring path = api_path(*there);
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr) == 0) {
        return std::nullopt;
    }
    disk_space space;
    space.free = available.QuadPart;
    // The cluster is the volume's, asked of its root.
    std::wstring root(path.size() + 2, L'\0');
    DWORD sectors = 0;
    DWORD sector_bytes = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    if (::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) != 0 &&
        ::GetDiskFreeSpaceW(root.c_str(), &sectors, &sector_bytes, &free_clusters, &clusters) !=
            0 &&
        sectors != 0 && sector_bytes != 0) {
        space.cluster = static_cast<std::uint64_t>(sectors) * sector_bytes;
    }
    return space;
}

step_outcome folder_could_be_made(const std::filesystem::path& folder) {
    DWORD attributes = 0;
    const std::optional<std::filesystem::path> there = nearest_there(folder, attributes);
    if (!there) {
        return {false, last_system_error()};
    }
    if (is_folder(attributes)) {
        return {true, {}};
    }
    // A file under the folder's own name is refused without a word, as
    // make_folder refuses it; one on its way is what CreateDirectoryW
    // refuses, and says so.
    system_error_code error;
    if (*there != folder) {
        error.value = ERROR_PATH_NOT_FOUND;
    }
    return {false, error};
}

step_outcome file_could_be_made_in(const std::filesystem::path& folder) {
    // Windows tells a folder's rights only through its ACL, which the
    // creation itself judges; a folder that is not there is told here.
    const DWORD attributes = ::GetFileAttributesW(api_path(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !is_folder(attributes)) {
        system_error_code error = last_system_error();
        // What creating a file in it, or under a file, says.
        if (attributes != INVALID_FILE_ATTRIBUTES || error.value == ERROR_FILE_NOT_FOUND) {
            error.value = ERROR_PATH_NOT_FOUND;
        }
        return {false, error};
    }
    return {true, {}};
}

}  // namespace vostrel
