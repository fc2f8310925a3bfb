#include "system/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "system/input_file_impl.hpp"
#include "system/posix/file.hpp"
#include "system/process.hpp"

namespace vostrel {

opened_input input_file::open(const std::filesystem::path& path) {
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        opened_input opened{std::nullopt, last_system_error(), false};
        // A dangling link is there, though it names nothing. Nothing is
        // there to see when a folder on the way is missing, is a file or
        // may not be searched.
        struct stat st {};
        opened.missing = ::lstat(path.c_str(), &st) != 0;
        return opened;
    }
    return {input_file(std::make_unique<impl>(impl{unique_fd(fd), {}})), {}, false};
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
