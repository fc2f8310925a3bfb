#include "system/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "system/posix/file_system.hpp"
#ifdef __linux__
#include <linux/magic.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "rules/collection.hpp"
#include "rules/output_name.hpp"
#include "rules/text.hpp"
#include "system/disk_space.hpp"
#include "system/output_check.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/posix/file.hpp"
#include "system/unique_handle.hpp"

namespace vostrel {
namespace {

#ifdef __linux__
// The whole of a small file such as /proc/self/mountinfo; empty when it
// can not be read.
std::string read_small_file(const char* name) {
    std::string text;
    const unique_fd fd(open_retrying(name, O_RDONLY | O_CLOEXEC));
    char chunk[4096];
    for (ssize_t got = 0; fd.valid() && (got = ::read(fd.get(), chunk, sizeof chunk)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// Whether the block device `source`, the one numbered `device`, holds
// FAT or exFAT; false when the user may not read it.
bool fat_volume(const std::string& source, dev_t device) {
    const unique_fd fd(open_retrying(source.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISBLK(st.st_mode) ||
        st.st_rdev != device) {
        return false;
    }
    std::string sector(512, '\0');
    return ::pread(fd.get(), sector.data(), sector.size(), 0) ==
               static_cast<ssize_t>(sector.size()) &&
           fat_boot_sector(sector);
}
#endif

// Whether `folder`, found by statfs in `fs`, is on FAT or exFAT. A FUSE
// mount's type is in mountinfo, or for a block device's driver only in
// the volume. A batch asks for every DOL of one folder: the answer for
// the last device is kept.
bool on_fat([[maybe_unused]] const std::filesystem::path& folder,
            [[maybe_unused]] const struct statfs& fs) {
#ifdef __linux__
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC) {
        return true;
    }
    struct stat st {};
    if (type != FUSE_SUPER_MAGIC || ::stat(folder.c_str(), &st) != 0) {
        return false;
    }
    static std::optional<std::pair<dev_t, bool>> known;
    if (known && known->first == st.st_dev) {
        return known->second;
    }
    const std::optional<mount_source> mount = mount_of_device(
        read_small_file("/proc/self/mountinfo"), major(st.st_dev), minor(st.st_dev));
    const bool fat =
        mount && (fat_file_system_type(mount->fstype) ||
                  (mount->fstype == "fuseblk" && fat_volume(mount->source, st.st_dev)));
    known = std::pair<dev_t, bool>(st.st_dev, fat);
    return fat;
#else
    return false;
#endif
}

struct dir_traits {
    using value_type = DIR*;
    static constexpr DIR* invalid() { return nullptr; }
    static bool close(DIR* dir) { return ::closedir(dir) == 0; }
};

// The folder's next entry; at the end, null with errno 0, and null with
// errno set when the read failed.
const dirent* next_entry(DIR* folder) {
    errno = 0;
    return ::readdir(folder);
}

// `folder` opened for reading its entries, or null; `fd` is its descriptor.
unique_handle<dir_traits> open_folder(const std::filesystem::path& folder, int& fd) {
    fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return unique_handle<dir_traits>();
    }
    // From here on the folder owns the descriptor.
    unique_handle<dir_traits> opened(::fdopendir(fd));
    if (!opened.valid()) {
        (void)::close(fd);
    }
    return opened;
}

// The file system of `folder`, in `fs`, and the folder it was asked of: a
// folder a dry run would make is on the file system of the nearest one on
// its way that is there.
std::optional<std::filesystem::path> file_system_of(const std::filesystem::path& folder,
                                                    struct statfs& fs) {
    if (::statfs(folder.c_str(), &fs) == 0) {
        return folder;
    }
    if (errno != ENOENT) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> there = nearest_folder_there(folder);
    if (!there || ::statfs(there->c_str(), &fs) != 0) {
        return std::nullopt;
    }
    return there;
}

}  // namespace

void drop_device_pages_under(dev_t device) {
#ifdef __linux__
    // The driver's source, by device, for the last device asked about: a
    // verify asks for every DOL of one card.
    static std::optional<std::pair<dev_t, std::string>> known;
    if (!known || known->first != device) {
        const std::optional<mount_source> mount =
            mount_of_device(read_small_file("/proc/self/mountinfo"), major(device), minor(device));
        const bool fuse =
            mount && (mount->fstype == "fuseblk" || mount->fstype.rfind("fuse.", 0) == 0);
        known = std::pair<dev_t, std::string>(device, fuse ? mount->source : std::string());
    }
    if (known->second.empty()) {
        return;
    }
    // Only a device or an image file: opening anything else may act.
    struct stat st {};
    if (::stat(known->second.c_str(), &st) != 0 || (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode))) {
        return;
    }
    const unique_fd fd(
        open_retrying(known->second.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid()) {
        (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
#else
    (void)device;
#endif
}

bool folder_ignores_case(const std::filesystem::path& folder) {
    struct statfs fs {};
    const std::optional<std::filesystem::path> asked = file_system_of(folder, fs);
    return asked && on_fat(*asked, fs);
}

name_fit fit_in_folder(const std::filesystem::path& path) {
    struct statfs fs {};
    const std::optional<std::filesystem::path> folder = file_system_of(folder_of(path), fs);
    if (!folder) {
        return name_fit::fits;
    }
    const std::size_t name_max = fs.f_namelen > 0 ? static_cast<std::size_t>(fs.f_namelen) : 255;
    return fit_of_name(path.filename().native(), on_fat(*folder, fs), name_max);
}

std::optional<std::filesystem::path> long_name_behind(const std::filesystem::path& target,
                                                      const file_identity& existing) {
    const std::string_view name = file_name_of(target.native(), on_windows);
    // Every other name is what the folder lists: no need to read it.
    if (!has_short_name_form(name)) {
        return std::nullopt;
    }
    int fd = -1;
    const unique_handle<dir_traits> folder = open_folder(folder_of(target), fd);
    if (!folder.valid()) {
        return std::nullopt;
    }
    // The names first: the entry of the same file, which takes a stat of
    // each, is looked for only when the name is not among them.
    const std::string asked = folded_case(name);
    const dirent* entry = nullptr;
    while ((entry = next_entry(folder.get())) != nullptr) {
        if (folded_case(entry->d_name) == asked) {
            return std::nullopt;
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    ::rewinddir(folder.get());
    while ((entry = next_entry(folder.get())) != nullptr) {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            identity_of(st).same_as(existing)) {
            return target.parent_path() / entry->d_name;
        }
    }
    return std::nullopt;
}

bool lists_exactly(const std::filesystem::path& folder, native_view name) {
    int fd = -1;
    const unique_handle<dir_traits> listing = open_folder(folder, fd);
    if (!listing.valid()) {
        return false;
    }
    const dirent* entry = nullptr;
    while ((entry = next_entry(listing.get())) != nullptr) {
        if (name == entry->d_name) {
            return true;
        }
    }
    return false;
}

bool same_name_ignoring_case(native_view a, native_view b) {
    return equal_ignoring_case(a, b);
}

std::uint64_t name_hash_ignoring_case(native_view name) {
    return std::hash<std::string>{}(folded_case(name));
}

}  // namespace vostrel
