#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "app/collection.hpp"
#include "app/files.hpp"
#include "app/output_name.hpp"
#include "app/process.hpp"
#include "app/temporary_file.hpp"
#include "app/text.hpp"
#include "app/unique_handle.hpp"

namespace vostrel {
namespace {

struct fd_traits {
    using value_type = int;
    static constexpr int invalid() { return -1; }
    static bool close(int fd) { return ::close(fd) == 0; }
};
using unique_fd = unique_handle<fd_traits>;

file_identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR && interrupt_requested == 0);
    return fd;
}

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

// Follows symbolic links by hand so that a dangling link names the file it
// would create, just as opening the link for writing would; nothing when
// the kernel would not follow one of them.
std::optional<std::filesystem::path> follow_links(std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        if (!may_follow(path, st)) {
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

// Linux keeps a file's access ACL, and a folder's default one, as these
// extended attributes: a 4-byte version, then 8-byte entries of a 16-bit
// tag, 16-bit permissions and a 32-bit id, all little-endian.
constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default";
constexpr unsigned acl_user_obj = 0x01;
constexpr unsigned acl_group_obj = 0x04;
constexpr unsigned acl_mask = 0x10;
constexpr unsigned acl_other = 0x20;
constexpr std::size_t acl_header_size = 4;
constexpr std::size_t acl_entry_size = 8;

std::string read_acl(int fd, const char* name) {
    std::string acl(1024, '\0');
    for (;;) {
        const ssize_t length = ::fgetxattr(fd, name, acl.data(), acl.size());
        if (length >= 0) {
            acl.resize(static_cast<std::size_t>(length));
            break;
        }
        if (errno != ERANGE || acl.size() >= (std::size_t{1} << 20)) {
            return {};  // none, or a file system without ACLs
        }
        acl.resize(acl.size() * 4);
    }
    if (acl.size() < acl_header_size || (acl.size() - acl_header_size) % acl_entry_size != 0) {
        return {};
    }
    return acl;
}

unsigned acl_tag(const std::string& acl, std::size_t entry) {
    return static_cast<unsigned char>(acl[entry]) |
           (static_cast<unsigned>(static_cast<unsigned char>(acl[entry + 1])) << 8);
}

unsigned acl_permissions(const std::string& acl, std::size_t entry) {
    return static_cast<unsigned char>(acl[entry + 2]) & 07u;
}

// The entries of an ACL that the permission bits stand for.
struct acl_classes {
    unsigned owner = 0;
    unsigned group = 0;  // the owning group's own entry
    unsigned mask = 07;  // what bounds the group class; all when there is none
    unsigned other = 0;
    bool masked = false;
};

acl_classes classes_of(const std::string& acl) {
    acl_classes classes;
    for (std::size_t entry = acl_header_size; entry < acl.size(); entry += acl_entry_size) {
        const unsigned permissions = acl_permissions(acl, entry);
        switch (acl_tag(acl, entry)) {
        case acl_user_obj:
            classes.owner = permissions;
            break;
        case acl_group_obj:
            classes.group = permissions;
            break;
        case acl_mask:
            classes.mask = permissions;
            classes.masked = true;
            break;
        case acl_other:
            classes.other = permissions;
            break;
        default:
            break;
        }
    }
    return classes;
}

// The permission bits an ACL stands for, as stat shows them: the owner's,
// the mask's (else the group's), the others'.
mode_t mode_of_acl(const std::string& acl) {
    const acl_classes classes = classes_of(acl);
    const unsigned group = classes.masked ? classes.mask : classes.group;
    return static_cast<mode_t>((classes.owner << 6) | (group << 3) | classes.other);
}

// What the owning group itself may do under `acl`: with a mask, the group
// bits of the mode are the mask, which also bounds the named users.
unsigned owning_group_access(const std::string& acl, mode_t mode) {
    if (acl.empty()) {
        return (mode >> 3) & 07u;
    }
    const acl_classes classes = classes_of(acl);
    return classes.group & classes.mask;
}

// The ACL with the owning group's entry emptied, for a file whose group
// could not be kept.
std::string without_group_access(std::string acl) {
    for (std::size_t entry = acl_header_size; entry < acl.size(); entry += acl_entry_size) {
        if (acl_tag(acl, entry) == acl_group_obj) {
            acl[entry + 2] = 0;
            acl[entry + 3] = 0;
        }
    }
    return acl;
}

// What the folder that is to hold the DOL says of new files, found with
// one open of it.
struct folder_facts {
    // False in an append-only or immutable folder, where the rename and the
    // cleanup would both fail and leave the temporary file behind.
    bool takes_new_files = true;
    // The bits a new file gets when created with 0666, as open(2) gives
    // them: narrowed by the umask, or, in a folder with a default ACL, by
    // that ACL. The temporary file is created 0600 and widened to these.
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
    const std::string inherited = fd.valid() ? read_acl(fd.get(), default_acl) : std::string();
    facts.new_file_mode = inherited.empty() ? 0666 & ~umask : mode_of_acl(inherited) & 0666;
    return facts;
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& name) {
    return name;
}

std::optional<std::filesystem::path> program_folder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return std::nullopt;
    }
    return self.parent_path();
}

file_identity program_identity() {
    // Looked up once: a batch checks every DOL against it.
    static const file_identity self = identify("/proc/self/exe");
    return self;
}

namespace {

// The names are compared as written, without making paths of them: a batch
// compares each DOL with every ROM.
bool same_entry_ignoring_case(std::string_view a, std::string_view b) {
    return equal_ignoring_case(file_name_of(a), file_name_of(b)) &&
           identify(folder_of(std::filesystem::path(a)))
               .same_as(identify(folder_of(std::filesystem::path(b))));
}

}  // namespace

bool same_entry_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_entry_ignoring_case(std::string_view(a.native()), std::string_view(b.native()));
}

std::optional<std::string> utf8_from_path(const std::filesystem::path& path) {
    return path.native();
}

std::string printable(const std::filesystem::path& path) {
    return path.native();
}

bool output_name_is_valid(const std::string& utf8) {
    return !has_control_character(utf8);
}

file_identity identify(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? identity_of(st) : file_identity{};
}

bool make_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    if (errno != ENOENT) {
        return false;
    }
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !make_folder(parent)) {
        return false;
    }
    // Another program may make it at the same moment; a folder is a folder.
    return ::mkdir(folder.c_str(), 0777) == 0 ||
           (errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

std::vector<std::filesystem::path::string_type> expand_wildcards(
    std::vector<std::filesystem::path::string_type> arguments) {
    return arguments;
}

// ---- input_file

struct input_file::impl {
    unique_fd fd;
};

input_file::input_file(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
input_file::input_file(input_file&&) noexcept = default;
input_file& input_file::operator=(input_file&&) noexcept = default;
input_file::~input_file() = default;

std::optional<input_file> input_file::open(const std::filesystem::path& path, bool* missing) {
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (missing != nullptr) {
        // A dangling link is there, though it names nothing.
        struct stat st {};
        *missing = fd < 0 && errno == ENOENT && ::lstat(path.c_str(), &st) != 0;
    }
    if (fd < 0) {
        return std::nullopt;
    }
    return input_file(std::make_unique<impl>(impl{unique_fd(fd)}));
}

file_identity input_file::identity() const {
    struct stat st {};
    if (::fstat(impl_->fd.get(), &st) != 0) {
        return {};
    }
    return identity_of(st);
}

std::optional<std::uint64_t> input_file::size() const {
    struct stat st {};
    if (::fstat(impl_->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool input_file::rewind() {
    return ::lseek(impl_->fd.get(), 0, SEEK_SET) == 0;
}

read_result input_file::read_some(unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(impl_->fd.get(), buffer, size);
        if (got > 0) {
            return {read_status::ok, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return {read_status::end, 0};
        }
        if (errno != EINTR || interrupt_requested != 0) {
            return {read_status::failed, 0};
        }
    }
}

// ---- the output

output_plan check_output(const std::filesystem::path& name, const std::vector<run_input>& inputs) {
    output_plan plan;
    const std::optional<std::filesystem::path> target = follow_links(name);
    if (!target) {
        return plan;
    }
    plan.target.path = *target;
    const folder_facts folder = look_at_folder(folder_of(plan.target.path));
    if (!folder.takes_new_files) {
        return plan;
    }
    plan.target.new_file_mode = folder.new_file_mode;
    struct stat st {};
    if (::stat(plan.target.path.c_str(), &st) != 0) {
        plan.verdict = errno == ENOENT ? output_check::ok : output_check::unusable;
        return plan;
    }
    const file_identity existing = identity_of(st);
    for (const run_input& input : inputs) {
        // On FAT and exFAT through FUSE, two spellings of one file report
        // two inode numbers: only the name tells.
        if (existing.same_as(input.identity) ||
            same_entry_ignoring_case(std::string_view(plan.target.path.native()), input.path)) {
            plan.verdict = output_check::same_as_input;
            return plan;
        }
    }
    if (existing.same_as(program_identity())) {
        plan.verdict = output_check::is_program;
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
    if (!probe.valid() || ::fstat(probe.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !identity_of(opened).same_as(existing)) {
        return plan;
    }
    plan.target.replaces_existing = true;
    plan.target.existing = existing;
    // Never the set-user-ID, set-group-ID or sticky bits: they were meant
    // for the old file's contents.
    plan.target.existing_mode = opened.st_mode & 0777;
    plan.target.existing_owner = opened.st_uid;
    plan.target.existing_group = opened.st_gid;
    plan.target.existing_acl = read_acl(probe.get(), access_acl);
    plan.target.own_access =
        (::faccessat(AT_FDCWD, plan.target.path.c_str(), R_OK, AT_EACCESS) == 0 ? 04u : 0u) | 02u |
        (::faccessat(AT_FDCWD, plan.target.path.c_str(), X_OK, AT_EACCESS) == 0 ? 01u : 0u);
    plan.verdict = output_check::ok;
    return plan;
}

struct pending_output::impl {
    output_target target;
    std::filesystem::path temporary;
    unique_fd fd;
    std::uint64_t reserved = 0;
    std::uint64_t written = 0;
    std::uint64_t flushing_from = 0;  // where writeback has not been started yet

    // Closes and removes the temporary file, if it is still there. Needs no
    // memory, so that a run out of it can call it too.
    void remove_temporary() {
        (void)fd.close();
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
            temporary.clear();
        }
    }

    // A replacement is flushed to the disk before the rename. Starting the
    // disk writes as the copy goes, a few MiB at a time, lets them overlap
    // with it, so that the final fsync has little left to wait for.
    void start_writeback() {
#ifdef __linux__
        constexpr std::uint64_t step = std::uint64_t{8} << 20;
        if (target.replaces_existing && written - flushing_from >= step) {
            (void)::sync_file_range(fd.get(), static_cast<off_t>(flushing_from),
                                    static_cast<off_t>(written - flushing_from),
                                    SYNC_FILE_RANGE_WRITE);
            flushing_from = written;
        }
#endif
    }
};

pending_output::impl* pending_output::current_ = nullptr;

namespace {

// Gives the file its permission bits. FAT keeps none of its own: there the
// kernel refuses bits it can't store, and some FUSE drivers any change. A
// file whose bits can't be set keeps the narrow ones it was created with,
// or the file system's fixed ones, so the DOL is written all the same.
void widen(int fd, mode_t mode) {
    (void)::fchmod(fd, mode);
}

// Gives the temporary file what the file it replaces had: owner, group,
// permission bits and ACL. What can't be kept is narrowed, never widened:
// a group that can't be kept gets no rights, and a new owner (the running
// user, when the old one can't be given the file) only what that user
// could do before. A new file gets what open(2) would have given it.
void take_over_access(int fd, const output_target& target) {
    if (!target.replaces_existing) {
        widen(fd, static_cast<mode_t>(target.new_file_mode));
        return;
    }
    const auto owner = static_cast<uid_t>(target.existing_owner);
    const auto group = static_cast<gid_t>(target.existing_group);
    bool owner_kept = ::fchown(fd, owner, group) == 0;
    bool group_kept = owner_kept;
    if (!owner_kept) {
        owner_kept = ::geteuid() == owner;
        group_kept = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    }
    if (owner_kept && !target.existing_acl.empty()) {
        const std::string acl =
            group_kept ? target.existing_acl : without_group_access(target.existing_acl);
        if (::fsetxattr(fd, access_acl, acl.data(), acl.size(), 0) == 0) {
            return;  // the ACL sets the permission bits too
        }
    }
    // Without the ACL its named users and groups lose their rights.
    const auto mode = static_cast<mode_t>(target.existing_mode);
    const unsigned owner_bits = owner_kept ? (mode >> 6) & 07u : target.own_access & 07u;
    const unsigned group_bits =
        group_kept ? owning_group_access(target.existing_acl, mode) & ((mode >> 3) & 07u) : 0u;
    widen(fd, static_cast<mode_t>((owner_bits << 6) | (group_bits << 3) | (mode & 07u)));
}

}  // namespace

pending_output::pending_output(std::unique_ptr<impl> state) : impl_(std::move(state)) {
    current_ = impl_.get();
}
pending_output::pending_output(pending_output&&) noexcept = default;
pending_output::~pending_output() {
    if (impl_) {
        discard();
    }
}

std::optional<pending_output> pending_output::create(const output_target& target) {
    auto state = std::make_unique<impl>();
    state->target = target;
    // Created for the running user's eyes only, so that nobody watching
    // the folder can open it before it is the right owner's, with the
    // right permissions.
    state->temporary = create_temporary_beside(target.path, [&state](const auto& candidate) {
        const int fd =
            open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            state->fd = unique_fd(fd);
            return open_attempt::opened;
        }
        return errno == EEXIST || errno == EINTR ? open_attempt::name_taken : open_attempt::failed;
    });
    if (state->temporary.empty()) {
        return std::nullopt;
    }
    pending_output output(std::move(state));
    take_over_access(output.impl_->fd.get(), output.impl_->target);
    return output;
}

void pending_output::discard_current() {
    if (current_ != nullptr) {
        current_->remove_temporary();
        current_ = nullptr;
    }
}

file_identity pending_output::identity() const {
    struct stat st {};
    return ::fstat(impl_->fd.get(), &st) == 0 ? identity_of(st) : file_identity{};
}

void pending_output::reserve(std::uint64_t size) {
#ifdef __linux__
    // Keeping the size as it is: space reserved is not yet data, so a run
    // cut short leaves no tail of zeros.
    if (size > 0 && size <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
        ::fallocate(impl_->fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
        impl_->reserved = size;
    }
#else
    (void)size;
#endif
}

bool pending_output::write_all(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(impl_->fd.get(), data, size);
        if (put == 0) {
            return false;  // no progress: retrying would spin for ever
        }
        if (put < 0) {
            if (errno == EINTR && interrupt_requested == 0) {
                continue;
            }
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        impl_->written += static_cast<std::uint64_t>(put);
    }
    impl_->start_writeback();
    return true;
}

bool pending_output::commit() {
    // Before an old file is replaced its successor must be on the disk, or
    // a crash right after the rename could leave neither.
    // Space reserved past the end (an input shrank while it was read) is
    // given back, or the DOL would hold it for ever.
    bool ok = impl_->written >= impl_->reserved ||
              ::ftruncate(impl_->fd.get(), static_cast<off_t>(impl_->written)) == 0;
    ok = ok && (!impl_->target.replaces_existing || ::fsync(impl_->fd.get()) == 0);
    ok = impl_->fd.close() && ok;
    // The flush may take seconds: an interrupt during it still means the
    // user wants no DOL.
    if (ok && interrupt_requested == 0 &&
        ::rename(impl_->temporary.c_str(), impl_->target.path.c_str()) == 0) {
        impl_->temporary.clear();
        current_ = nullptr;
        return true;
    }
    discard();
    return false;
}

void pending_output::discard() {
    impl_->remove_temporary();
    if (current_ == impl_.get()) {
        current_ = nullptr;
    }
}

}  // namespace vostrel
