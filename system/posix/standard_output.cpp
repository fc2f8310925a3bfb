#include "system/standard_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/posix/file.hpp"
#include "system/process.hpp"

namespace vostrel {

bool standard_output_is_terminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

file_identity standard_output_identity() {
    struct stat st {};
    return ::fstat(STDOUT_FILENO, &st) == 0 ? identity_of(st) : file_identity{};
}

bool standard_output_sink::write_all(const unsigned char* data, std::size_t size) {
    // The stand-in for a closed one would swallow the DOL.
    if (standard_output_was_closed()) {
        error_ = system_error_code{EBADF};
        return false;
    }
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, data, size);
        if (put == 0) {
            return false;
        }
        if (put < 0) {
            if (errno == EINTR && interrupt_requested == 0) {
                continue;
            }
            error_ = last_system_error();
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace vostrel
