#include "system/disk_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system/posix/file.hpp"
#include "system/posix/file_system.hpp"

namespace vostrel {

struct disk_file::impl {
    unique_fd file;
    std::uint64_t size = 0;
    file_identity identity;
    system_error_code error;
};

opened_disk_file disk_file::open(const std::filesystem::path& path) {
    opened_disk_file opened;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        opened.error = last_system_error();
        opened.missing = errno == ENOENT;
        return opened;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        opened.not_regular = true;
        return opened;
    }
    unique_fd file(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid() || ::fstat(file.get(), &st) != 0) {
        opened.error = last_system_error();
        return opened;
    }
    if (S_ISDIR(st.st_mode)) {
        opened.error.value = EISDIR;
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.not_regular = true;
        return opened;
    }
    // Pages that are still to be written can't be dropped, so the file is
    // flushed first; then the bytes come from the disk. Neither is
    // promised (a read-only mount may refuse the flush): the read is made
    // all the same.
    (void)::fdatasync(file.get());
    (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
    drop_device_pages_under(st.st_dev);
    (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto state = std::make_unique<impl>();
    state->file = std::move(file);
    state->size = static_cast<std::uint64_t>(st.st_size);
    state->identity = identity_of(st);
    opened.file = disk_file(std::move(state));
    return opened;
}

disk_file::disk_file(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
disk_file::disk_file(disk_file&&) noexcept = default;
disk_file& disk_file::operator=(disk_file&&) noexcept = default;
disk_file::~disk_file() {
    // What was read back is not needed again: it leaves no pages behind.
    if (impl_) {
        (void)::posix_fadvise(impl_->file.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
}

std::uint64_t disk_file::size() const {
    return impl_->size;
}

file_identity disk_file::identity() const {
    return impl_->identity;
}

read_result disk_file::read_some(unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(impl_->file.get(), buffer, size);
        if (got > 0) {
            return {read_status::ok, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return {read_status::end, 0};
        }
        if (errno != EINTR || interrupt_requested != 0) {
            impl_->error = last_system_error();
            return {read_status::failed, 0};
        }
    }
}

system_error_code disk_file::error() const {
    return impl_->error;
}

}  // namespace vostrel
