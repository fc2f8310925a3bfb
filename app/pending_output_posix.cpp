#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "app/pending_output.hpp"
#include "app/posix_acl.hpp"
#include "app/posix_file.hpp"
#include "app/process.hpp"
#include "app/temporary_file.hpp"

namespace vostrel {

struct pending_output::impl {
    output_target target;
    std::filesystem::path temporary;
    unique_fd fd;
    std::uint64_t reserved = 0;
    std::uint64_t written = 0;
    std::uint64_t flushing_from = 0;  // where writeback has not been started yet
    bool name_taken = false;
    system_error_code error;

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
void widen(int fd, std::uint32_t mode) {
    (void)::fchmod(fd, static_cast<mode_t>(mode));
}

// Gives the temporary file what the file it replaces had: owner, group,
// permission bits and ACL, narrowed where something can't be kept. A new
// file gets what open(2) would have given it.
void take_over_access(int fd, const output_target& target) {
    const output_target::posix_rights& rights = target.posix;
    if (!target.replaces_existing) {
        widen(fd, rights.new_file_mode);
        return;
    }
    const auto owner = static_cast<uid_t>(rights.owner);
    const auto group = static_cast<gid_t>(rights.group);
    bool owner_kept = ::fchown(fd, owner, group) == 0;
    bool group_kept = owner_kept;
    if (!owner_kept) {
        owner_kept = ::geteuid() == owner;
        group_kept = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    }
    if (owner_kept && !rights.acl.empty()) {
        const std::string acl = group_kept ? rights.acl : without_group_access(rights.acl);
        if (::fsetxattr(fd, access_acl_attribute, acl.data(), acl.size(), 0) == 0) {
            return;  // the ACL sets the permission bits too
        }
    }
    // Without the ACL its named users and groups lose their rights.
    widen(fd, narrowed_mode(rights.mode, rights.acl, rights.own_access, owner_kept, group_kept));
}

// Moves `from` to `to` unless something is there, which stays; `taken`
// then tells. File systems without an atomic way (FAT has no hard links)
// get a look before the move.
bool move_without_replacing(const char* from, const char* to, bool& taken) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        taken = errno == EEXIST;
        return false;
    }
#endif
    if (::link(from, to) == 0) {
        (void)::unlink(from);
        return true;
    }
    if (errno == EEXIST) {
        taken = true;
        return false;
    }
    struct stat st {};
    if (::lstat(to, &st) == 0) {
        taken = true;
        return false;
    }
    return ::rename(from, to) == 0;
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

std::optional<pending_output> pending_output::create(const output_target& target,
                                                     system_error_code* error) {
    auto state = std::make_unique<impl>();
    state->target = target;
    // Created for the running user's eyes only, so that nobody watching
    // the folder can open it before it is the right owner's, with the
    // right permissions.
    system_error_code failure;
    state->temporary =
        create_temporary_beside(target.path, [&state, &failure](const auto& candidate) {
            const int fd =
                open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                state->fd = unique_fd(fd);
                return open_attempt::opened;
            }
            if (errno == EEXIST || errno == EINTR) {
                return open_attempt::name_taken;
            }
            failure = last_system_error();
            return open_attempt::failed;
        });
    if (state->temporary.empty()) {
        if (error != nullptr) {
            *error = failure;
        }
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
            impl_->error = last_system_error();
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
    // The first step that fails gives the reason, taken before the cleanup
    // can change errno.
    const auto succeeded = [this](bool done) {
        if (!done && !impl_->error.reported()) {
            impl_->error = last_system_error();
        }
        return done;
    };
    bool ok = impl_->written >= impl_->reserved ||
              succeeded(::ftruncate(impl_->fd.get(), static_cast<off_t>(impl_->written)) == 0);
    ok = ok && (!impl_->target.replaces_existing || succeeded(::fsync(impl_->fd.get()) == 0));
    ok = succeeded(impl_->fd.close()) && ok;
    // The flush may take seconds: an interrupt during it still means the
    // user wants no DOL.
    const char* from = impl_->temporary.c_str();
    const char* to = impl_->target.path.c_str();
    if (ok && interrupt_requested == 0 &&
        succeeded(impl_->target.keep_existing ? move_without_replacing(from, to, impl_->name_taken)
                                              : ::rename(from, to) == 0)) {
        impl_->temporary.clear();
        current_ = nullptr;
        return true;
    }
    discard();
    return false;
}

bool pending_output::lost_name_to_another() const {
    return impl_->name_taken;
}

system_error_code pending_output::error() const {
    return impl_->error;
}

void pending_output::discard() {
    impl_->remove_temporary();
    if (current_ == impl_.get()) {
        current_ = nullptr;
    }
}

}  // namespace vostrel
