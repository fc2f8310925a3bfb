#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rules/collection.hpp"
#include "rules/file_system_names.hpp"
#include "rules/output_name.hpp"
#include "rules/posix_acl.hpp"
#include "rules/text.hpp"
#include "system/output_check.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/posix/file.hpp"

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

// Follows symbolic links by hand so that a dangling link names the file it
// would create, just as opening the link for writing would; nothing when
// the kernel would not follow one of them.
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

}  // namespace

bool folder_ignores_case(const std::filesystem::path& folder) {
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 && on_fat(folder, fs);
}

namespace {

// Whether the folder that is to hold `path` can hold its name. A folder
// that can not be looked at leaves the verdict to the creation.
name_fit fit_in_folder(const std::filesystem::path& path) {
    const std::filesystem::path folder = folder_of(path);
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) {
        return name_fit::fits;
    }
    const std::size_t name_max = fs.f_namelen > 0 ? static_cast<std::size_t>(fs.f_namelen) : 255;
    return fit_of_name(path.filename().native(), on_fat(folder, fs), name_max);
}

// The ACL of the open file or folder `fd` kept under `name`; empty when it
// has none or the file system keeps none.
std::string read_acl(int fd, const char* name) {
    std::string acl(1024, '\0');
    for (;;) {
        const ssize_t length = ::fgetxattr(fd, name, acl.data(), acl.size());
        if (length >= 0) {
            acl.resize(static_cast<std::size_t>(length));
            return acl_from_attribute(std::move(acl));
        }
        if (errno != ERANGE || acl.size() >= (std::size_t{1} << 20)) {
            return {};
        }
        acl.resize(acl.size() * 4);
    }
}

// What the folder that is to hold the DOL says of new files, found with
// one open of it.
struct folder_facts {
    // False in an append-only or immutable folder, where the rename and the
    // cleanup would both fail and leave the temporary file behind.
    bool takes_new_files = true;
    // The bits a new file gets when created with 0666. The temporary file
    // is created 0600 and widened to these.
    mode_t new_file_mode = 0;
};

folder_facts look_at_folder(const std::filesystem::path& folder) {
    folder_facts facts;
    const unique_fd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#ifdef __linux__
    // A file system without these flags has neither.
    int flags = 0;
    if (fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        facts.takes_new_files = (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
    }
#endif
    const mode_t umask = ::umask(0);
    ::umask(umask);
    const std::string inherited =
        fd.valid() ? read_acl(fd.get(), default_acl_attribute) : std::string();
    facts.new_file_mode = static_cast<mode_t>(new_file_mode(inherited, umask));
    return facts;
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

// The other file that `target`, a name the file `existing` is under, opens
// only as its short name: Linux's vfat opens a file by its 8.3 alias, yet
// lists only its long name. Nothing when the folder lists the name itself,
// ignoring case, or when the folder can not be read.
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

}  // namespace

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

bool output_name_is_valid(const std::string& utf8) {
    return !has_control_character(utf8);
}

bool same_name_ignoring_case(native_view a, native_view b) {
    return equal_ignoring_case(a, b);
}

std::uint64_t name_hash_ignoring_case(native_view name) {
    return std::hash<std::string>{}(folded_case(name));
}

output_plan check_output(const std::filesystem::path& name, const run_inputs& inputs) {
    output_plan plan;
    const std::optional<std::filesystem::path> target = follow_links(name);
    if (!target) {
        return plan;
    }
    plan.target.path = *target;
    switch (fit_in_folder(plan.target.path)) {
    case name_fit::not_valid:
        plan.verdict = output_check::name_not_valid;
        return plan;
    case name_fit::too_long:
        plan.verdict = output_check::name_too_long;
        return plan;
    case name_fit::fits:
        break;
    }
    const folder_facts folder = look_at_folder(folder_of(plan.target.path));
    if (!folder.takes_new_files) {
        return plan;
    }
    output_target::posix_rights& rights = plan.target.posix;
    rights.new_file_mode = folder.new_file_mode;
    struct stat st {};
    if (::stat(plan.target.path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            plan.verdict = output_check::ok;
        } else {
            plan.error = last_system_error();
        }
        return plan;
    }
    plan.name_taken = true;
    const file_identity existing = identity_of(st);
    // On FAT and exFAT through FUSE, two spellings of one file report two
    // inode numbers: only the name tells.
    if (inputs.first_that_is(existing) || inputs.has_entry_like(plan.target.path)) {
        plan.verdict = output_check::same_as_input;
        return plan;
    }
    if (existing.same_as(program_identity())) {
        plan.verdict = output_check::is_program;
        return plan;
    }
    if (std::optional<std::filesystem::path> other = long_name_behind(plan.target.path, existing)) {
        plan.verdict = output_check::short_name_of_another;
        plan.long_name = std::move(*other);
        return plan;
    }
    // Renaming over a device, a FIFO or a directory would not write to it
    // but destroy it.
    if (!S_ISREG(st.st_mode)) {
        return plan;
    }
    // Opened as the name itself, so the kernel judges the links on the way
    // as well as the file. Nothing is written through it, and with no
    // O_TRUNC the file stays as it is; O_NONBLOCK keeps a lease or a FIFO
    // swapped in meanwhile from holding the run.
    const unique_fd probe(
        open_retrying(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!probe.valid() || ::fstat(probe.get(), &opened) != 0) {
        plan.error = last_system_error();
        return plan;
    }
    // Something else swapped in since the stat.
    if (!S_ISREG(opened.st_mode) || !identity_of(opened).same_as(existing)) {
        return plan;
    }
    plan.target.replaces_existing = true;
    plan.target.existing = existing;
    // Never the set-user-ID, set-group-ID or sticky bits: they were meant
    // for the old file's contents.
    rights.mode = opened.st_mode & 0777;
    rights.owner = opened.st_uid;
    rights.group = opened.st_gid;
    rights.acl = read_acl(probe.get(), access_acl_attribute);
    rights.own_access =
        (::faccessat(AT_FDCWD, plan.target.path.c_str(), R_OK, AT_EACCESS) == 0 ? 04u : 0u) | 02u |
        (::faccessat(AT_FDCWD, plan.target.path.c_str(), X_OK, AT_EACCESS) == 0 ? 01u : 0u);
    plan.verdict = output_check::ok;
    return plan;
}

}  // namespace vostrel
