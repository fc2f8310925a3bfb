#include "system/input_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "system/input_file_impl.hpp"
#include "system/posix/file.hpp"
#include "system/posix/file_system.hpp"
#include "system/process.hpp"

namespace vostrel {

namespace {

bool is_standard_input(const struct stat& st) {
    struct stat input {};
    return ::fstat(STDIN_FILENO, &input) == 0 && identity_of(input).same_as(identity_of(st));
}

// A FIFO opened before its writer reads as ended at once: its first bytes,
// or its writer's coming and going, are waited for. The wait ends as a
// blocked read does.
bool wait_for_writer(int fd, system_error_code& error) {
    pollfd wanted{fd, POLLIN, 0};
    while (::poll(&wanted, 1, -1) < 0) {
        if (errno != EINTR || interrupt_requested != 0) {
            error = last_system_error();
            return false;
        }
    }
    return true;
}

}  // namespace

opened_input input_file::open(const std::filesystem::path& path, stream_input streams) {
    opened_input opened;
    struct stat st {};
    // A device is not even opened where it would be refused: opening one
    // may act (a tape rewinds, a modem line is raised).
    if (streams == stream_input::refused && ::stat(path.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        opened.not_regular = true;
        return opened;
    }
    // Without blocking: a FIFO with no writer would hold the open until one
    // came, before anything could tell what it is.
    unique_fd file(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        opened.error = last_system_error();
        // A dangling link is there, though it names nothing. Nothing is
        // there to see when a folder on the way is missing, is a file or
        // may not be searched.
        opened.missing = ::lstat(path.c_str(), &st) != 0;
        // A socket is there too, and never opens: that it is no file is
        // the whole story.
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            opened.not_regular = true;
            opened.error = {};
        }
        return opened;
    }
    if (::fstat(file.get(), &st) != 0) {
        opened.error = last_system_error();
        return opened;
    }
    opened.standard_input = is_standard_input(st);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && streams == stream_input::refused) {
        opened.not_regular = true;
        return opened;
    }
    if (S_ISFIFO(st.st_mode) && !opened.standard_input &&
        !wait_for_writer(file.get(), opened.error)) {
        return opened;
    }
    // Reads wait for their bytes from here on.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        opened.error = last_system_error();
        return opened;
    }
    opened.file = input_file(std::make_unique<impl>(impl{std::move(file), {}}));
    return opened;
}

file_identity input_file::identity() const {
    struct stat st {};
    if (::fstat(impl_->file.get(), &st) != 0) {
        return {};
    }
    return identity_of(st);
}

std::optional<std::uint64_t> input_file::size() const {
    struct stat st {};
    if (::fstat(impl_->file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool input_file::rewind() {
    if (::lseek(impl_->file.get(), 0, SEEK_SET) == 0) {
        return true;
    }
    impl_->error = last_system_error();
    return false;
}

namespace {

// One read of `read` (read(2) or pread(2)), retried when a signal that is
// not an interrupt cuts it short; `error` takes what the system said of a
// failure.
template <typename Read>
read_result read_retrying(system_error_code& error, Read read) {
    for (;;) {
        const ssize_t got = read();
        if (got > 0) {
            return {read_status::ok, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return {read_status::end, 0};
        }
        if (errno != EINTR || interrupt_requested != 0) {
            error = last_system_error();
            return {read_status::failed, 0};
        }
    }
}

}  // namespace

void input_file::drop_cached_pages() {
    const int fd = impl_->file.get();
    // Pages that are still to be written can't be dropped: the flush comes
    // first.
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        drop_device_pages_under(st.st_dev);
    }
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

read_result input_file::read_some(unsigned char* buffer, std::size_t size) {
    const int fd = impl_->file.get();
    return read_retrying(impl_->error, [&] { return ::read(fd, buffer, size); });
}

read_result input_file::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return {read_status::end, 0};
    }
    const int fd = impl_->file.get();
    return read_retrying(impl_->error,
                         [&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
}

}  // namespace vostrel
