#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "app/files.hpp"
#include "app/interrupt.hpp"
#include "app/output_name.hpp"
#include "app/temporary_file.hpp"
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

// Follows symbolic links by hand so that a dangling link names the file it
// would create, just as opening the link for writing would.
std::filesystem::path follow_links(std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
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

std::optional<input_file> input_file::open(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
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

output_plan check_output(const std::filesystem::path& name,
                         const std::vector<file_identity>& inputs) {
    output_plan plan;
    plan.target.path = follow_links(name);
    struct stat st {};
    if (::stat(plan.target.path.c_str(), &st) == 0) {
        const file_identity existing = identity_of(st);
        if (existing.same_as_any(inputs)) {
            plan.verdict = output_check::same_as_input;
            return plan;
        }
        // Renaming over a device, a FIFO or a directory would not write to
        // it but destroy it.
        if (!S_ISREG(st.st_mode)) {
            return plan;
        }
        // The rename needs only the folder's permission; opening the file
        // for writing would also need the file's. Ask for both, so that a
        // read-only file or another user's stays as it is.
        if (::faccessat(AT_FDCWD, plan.target.path.c_str(), W_OK, AT_EACCESS) != 0) {
            return plan;
        }
        plan.target.replaces_existing = true;
        plan.target.existing = existing;
        // Never the set-user-ID, set-group-ID or sticky bits: the new file
        // is ours, not the old owner's.
        plan.target.existing_mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        return plan;
    }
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

pending_output::pending_output(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
pending_output::pending_output(pending_output&&) noexcept = default;
pending_output::~pending_output() {
    if (impl_) {
        discard();
    }
}

std::optional<pending_output> pending_output::create(const output_target& target) {
    auto state = std::make_unique<impl>();
    state->target = target;
    state->temporary = create_temporary_beside(target.path, [&state](const auto& candidate) {
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    const output_target& made_for = output.impl_->target;
    if (made_for.replaces_existing &&
        ::fchmod(output.impl_->fd.get(), static_cast<mode_t>(made_for.existing_mode)) != 0) {
        return std::nullopt;  // the destructor removes the temporary file
    }
    return output;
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
    if (ok && ::rename(impl_->temporary.c_str(), impl_->target.path.c_str()) == 0) {
        impl_->temporary.clear();
        return true;
    }
    discard();
    return false;
}

void pending_output::discard() {
    (void)impl_->fd.close();
    if (!impl_->temporary.empty()) {
        ::unlink(impl_->temporary.c_str());
        impl_->temporary.clear();
    }
}

}  // namespace vostrel
