#include "system/posix/link_rules.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#endif

#include <cstddef>
#include <cstdio>
#include <string>

#include "system/paths.hpp"

namespace vostrel {
namespace {

// Whether the kernel guards links in shared folders (fs.protected_symlinks,
// on by default). When that can't be told, it is taken to be on.
bool links_protected() {
    std::FILE* setting = std::fopen("/proc/sys/fs/protected_symlinks", "re");
    if (setting == nullptr) {
        return true;
    }
    const int value = std::fgetc(setting);
    (void)std::fclose(setting);
    return value != '0';
}

// Whether the kernel would follow the link `link` (its lstat in `st`): in a
// sticky folder that anyone may write in, only a link of the follower's
// own or of the folder's owner is followed.
bool may_follow(const std::filesystem::path& link, const struct stat& st) {
    if (st.st_uid == ::geteuid()) {
        return true;
    }
    struct stat folder {};
    if (::stat(folder_of(link).c_str(), &folder) != 0) {
        return false;
    }
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & shared) != shared || folder.st_uid == st.st_uid || !links_protected();
}

// Whether the link `link` is one of /proc's: /dev/stderr and the like
// lead to an open descriptor's file, which a rename would replace rather
// than write to.
bool in_proc(const std::filesystem::path& link) {
#ifdef __linux__
    struct statfs fs {};
    return ::statfs(folder_of(link).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)link;
    return false;
#endif
}

}  // namespace

std::optional<std::filesystem::path> follow_links(std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        if (!may_follow(path, st) || in_proc(path)) {
            return std::nullopt;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

}  // namespace vostrel
