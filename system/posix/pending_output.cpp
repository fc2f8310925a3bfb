#include "system/pending_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rules/posix_acl.hpp"
#include "system/pending_output_impl.hpp"
#include "system/posix/file.hpp"
#include "system/process.hpp"
#include "system/temporary_file.hpp"

namespace vostrel {

void pending_file::delete_temporary() const {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
}

void pending_file::start_writeback(int fd, std::uint64_t written, std::uint64_t step) {
#ifdef __linux__
    if (written - flushing_from >= step && written > flushing_from) {
        (void)::sync_file_range(fd, static_cast<off_t>(flushing_from),
                                static_cast<off_t>(written - flushing_from), SYNC_FILE_RANGE_WRITE);
        flushing_from = written;
    }
#else
    (void)fd;
    (void)written;
    (void)step;
#endif
}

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

// Moves `from` to `to`, both in `folder`, unless something is there,
// which stays; `taken` then tells. File systems without an atomic way (FAT
// has no hard links) get a look before the move.
bool move_without_replacing(int folder, const char* from, const char* to, bool& taken) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        taken = errno == EEXIST;
        return false;
    }
#endif
    if (::linkat(folder, from, folder, to, 0) == 0) {
        (void)::unlinkat(folder, from, 0);
        return true;
    }
    if (errno == EEXIST) {
        taken = true;
        return false;
    }
    struct stat st {};
    if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        taken = true;
        return false;
    }
    return ::renameat(folder, from, folder, to) == 0;
}

// The folder `path` names, held open for the steps of a DOL. One that can
// be listed is opened for reading, which its flush needs; one that can
// only be entered and written still serves every other step.
unique_fd open_folder(const std::filesystem::path& path, bool& flushable) {
    const std::string& name = path.native();
    const char* folder = name.empty() ? "." : name.c_str();
    unique_fd fd(open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    flushable = fd.valid();
#ifdef O_PATH
    if (!fd.valid() && errno == EACCES) {
        fd = unique_fd(open_retrying(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
#endif
    return fd;
}

}  // namespace

created_output pending_output::create(const output_target& target) {
    auto state = std::make_unique<impl>();
    state->target = target;
    state->folder = open_folder(folder_of(target.path), state->folder_flushable);
    if (!state->folder.valid()) {
        return {std::nullopt, last_system_error()};
    }
    struct stat folder_stat {};
    if (::fstat(state->folder.get(), &folder_stat) == 0) {
        state->folder_identity = identity_of(folder_stat);
    }
    state->name = target.path.filename().native();
    // Created for the running user's eyes only, so that nobody watching
    // the folder can open it before it is the right owner's, with the
    // right permissions.
    system_error_code failure;
    const std::filesystem::path temporary =
        create_temporary_beside(target.path, [&state, &failure](const auto& candidate) {
            const int fd = ::openat(state->folder.get(), candidate.filename().c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                state->file = unique_fd(fd);
                return open_attempt::opened;
            }
            if (errno == EEXIST || errno == EINTR) {
                return open_attempt::name_taken;
            }
            failure = last_system_error();
            return open_attempt::failed;
        });
    if (temporary.empty()) {
        return {std::nullopt, failure};
    }
    state->temporary = temporary.filename().native();
    pending_output output(std::move(state));
    take_over_access(output.impl_->file.get(), output.impl_->target);
    return {std::move(output), {}};
}

file_identity pending_output::identity() const {
    struct stat st {};
    return ::fstat(impl_->file.get(), &st) == 0 ? identity_of(st) : file_identity{};
}

void pending_output::reserve(std::uint64_t size) {
#ifdef __linux__
    // Keeping the size as it is: space reserved is not yet data, so a run
    // cut short leaves no tail of zeros.
    if (size > 0 && size <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
        ::fallocate(impl_->file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) {
        impl_->reserved = size;
    }
#else
    (void)size;
#endif
}

bool pending_output::write_all(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(impl_->file.get(), data, size);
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
    // A few MiB at a time, so that a large DOL's writes overlap its copy.
    impl_->start_writeback(impl_->file.get(), impl_->written, std::uint64_t{8} << 20);
    return true;
}

bool pending_output::finish_writing() {
    const bool ok =
        impl_->written >= impl_->reserved ||
        keeping_first_error(::ftruncate(impl_->file.get(), static_cast<off_t>(impl_->written)) == 0,
                            impl_->error);
    impl_->start_writeback(impl_->file.get(), impl_->written, 0);
    return ok;
}

bool pending_output::flush() {
    return keeping_first_error(::fsync(impl_->file.get()) == 0, impl_->error);
}

bool pending_output::take_name() {
    const bool closed = keeping_first_error(impl_->file.close(), impl_->error);
    const int folder = impl_->folder.get();
    const char* from = impl_->temporary.c_str();
    const char* to = impl_->name.c_str();
    const auto moved = [&] {
        return impl_->target.keep_existing
                   ? move_without_replacing(folder, from, to, impl_->name_taken)
                   : ::renameat(folder, from, folder, to) == 0;
    };
    if (closed && keeping_first_error(moved(), impl_->error)) {
        impl_->forget_temporary();
        return true;
    }
    discard();
    return false;
}

bool pending_output::same_folder_as(const pending_output& other) const {
    return impl_->folder_identity.same_as(other.impl_->folder_identity);
}

bool pending_output::flush_folder() {
    // A folder that can not be read can not be flushed, and a file system
    // that has no flush of folders keeps names its own way.
    if (!impl_->folder_flushable || ::fsync(impl_->folder.get()) == 0 || errno == EINVAL ||
        errno == ENOTSUP) {
        return true;
    }
    impl_->error = last_system_error();
    return false;
}

}  // namespace vostrel
