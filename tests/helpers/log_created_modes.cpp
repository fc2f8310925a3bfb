// Test helper, loaded with LD_PRELOAD: every open that may create a file
// appends "PATH MODE\n" (MODE in octal, as passed, before the umask) to the
// file named by VOSTREL_CREATED_MODES. A file's mode at its creation cannot
// be seen from outside once the program has changed it.

// The fortified inline open() of some distributions would clash with these.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using open_function = int (*)(const char*, int, ...);
using openat_function = int (*)(int, const char*, int, ...);

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool creates(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

void log_created(const char* path, mode_t mode) {
    static const auto real_open = next<open_function>("open");
    const char* log = std::getenv("VOSTREL_CREATED_MODES");
    if (log == nullptr || real_open == nullptr) {
        return;
    }
    char line[8192];
    const int length =
        std::snprintf(line, sizeof line, "%s %o\n", path, static_cast<unsigned>(mode));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof line) {
        return;
    }
    // One write to a file opened for appending, so that lines never mix.
    const int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
        (void)written;
        ::close(fd);
    }
}

}  // namespace

// The mode argument is there only when the flags ask to create a file.
#define VOSTREL_MODE_ARGUMENT(flags)                             \
    mode_t mode = 0;                                             \
    if (creates(flags)) {                                        \
        va_list arguments;                                       \
        va_start(arguments, flags);                              \
        mode = static_cast<mode_t>(va_arg(arguments, unsigned)); \
        va_end(arguments);                                       \
        log_created(path, mode);                                 \
    }

// The analyzer takes these for the C library's own open functions and
// loses track of their va_start: hence its check is off on each use below.
extern "C" {

int open(const char* path, int flags, ...) {
    static const auto real = next<open_function>("open");
    VOSTREL_MODE_ARGUMENT(flags)  // NOLINT(clang-analyzer-valist.Uninitialized)
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const auto real = next<open_function>("open64");
    VOSTREL_MODE_ARGUMENT(flags)  // NOLINT(clang-analyzer-valist.Uninitialized)
    return real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    static const auto real = next<openat_function>("openat");
    VOSTREL_MODE_ARGUMENT(flags)  // NOLINT(clang-analyzer-valist.Uninitialized)
    return real(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    static const auto real = next<openat_function>("openat64");
    VOSTREL_MODE_ARGUMENT(flags)  // NOLINT(clang-analyzer-valist.Uninitialized)
    return real(folder, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
    static const auto real = next<open_function>("open");
    log_created(path, mode);
    return real(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
    static const auto real = next<open_function>("open64");
    log_created(path, mode);
    return real(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

}  // extern "C"
