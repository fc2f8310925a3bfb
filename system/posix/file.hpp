#pragma once

// What the POSIX platform files share: an owned descriptor, an open that
// an interrupt may cut short, and a file's identity from its stat.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "system/file_identity.hpp"
#include "system/process.hpp"
#include "system/unique_handle.hpp"

namespace vostrel {

struct fd_traits {
    using value_type = int;
    static constexpr int invalid() { return -1; }
    static bool close(int fd) { return ::close(fd) == 0; }
};
using unique_fd = unique_handle<fd_traits>;
// An open file, by the name the code both platforms share gives it.
using native_file = unique_fd;

inline file_identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

// open(2), retried when a signal that is not an interrupt cuts it short.
inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR && interrupt_requested == 0);
    return fd;
}

}  // namespace vostrel
