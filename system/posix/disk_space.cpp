#include "system/disk_space.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "system/nearest_folder.hpp"
#include "system/paths.hpp"

namespace vostrel {
namespace {

// `folder`, or the nearest folder on its way that is there; `st` its
// stat. Nothing when what is there on the way can't be looked at.
std::optional<std::filesystem::path> nearest_there(const std::filesystem::path& folder,
                                                   struct stat& st) {
    return nearest_there_by(folder,
                            [&st](const std::filesystem::path& path) -> std::optional<bool> {
                                if (::stat(path.c_str(), &st) == 0) {
                                    return true;
                                }
                                return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
                            });
}

}  // namespace

std::optional<std::filesystem::path> nearest_folder_there(const std::filesystem::path& folder) {
    struct stat st {};
    return nearest_there(folder, st);
}

std::optional<disk_space> space_for(const std::filesystem::path& folder) {
    struct stat st {};
    const std::optional<std::filesystem::path> there = nearest_there(folder, st);
    struct statvfs fs {};
    // A driver that counts no blocks at all (fusefat on FAT32) tells
    // nothing of the room there is.
    if (!there || ::statvfs(there->c_str(), &fs) != 0 || fs.f_blocks == 0) {
        return std::nullopt;
    }
    disk_space space;
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    space.free = static_cast<std::uint64_t>(fs.f_bavail) * unit;
    space.cluster = unit != 0 ? unit : 1;
    return space;
}

step_outcome folder_could_be_made(const std::filesystem::path& folder) {
    struct stat st {};
    const std::optional<std::filesystem::path> there = nearest_there(folder, st);
    if (!there) {
        return {false, last_system_error()};
    }
    // A file on the way makes stat fail above, and says why; one under
    // the folder's own name is refused without a word, as make_folder
    // refuses it.
    if (!S_ISDIR(st.st_mode)) {
        return {false, {}};
    }
    if (*there == folder) {
        return {true, {}};
    }
    if (::faccessat(AT_FDCWD, there->c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return {false, last_system_error()};
    }
    return {true, {}};
}

step_outcome file_could_be_made_in(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return {false, last_system_error()};
    }
    // A file under a file is what creating one there would be told.
    if (!S_ISDIR(st.st_mode)) {
        return {false, {ENOTDIR}};
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return {false, last_system_error()};
    }
    return {true, {}};
}

}  // namespace vostrel
