// Test helper, loaded with LD_PRELOAD: the process stops itself (SIGSTOP)
// just before its Nth read() of a file, VOSTREL_PAUSE_AT being "NAME:N" and
// NAME the file's last path component. Meanwhile a test can change what
// the run depends on: shrink or grow the file, take the output folder
// away, send an interrupt; SIGCONT then lets the read go on.

// The fortified inline read() of some distributions would clash with this.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct pause_point {
    std::string name;
    long read = 0;
};

pause_point wanted() {
    pause_point point;
    const char* value = std::getenv("VOSTREL_PAUSE_AT");
    const char* colon = value == nullptr ? nullptr : std::strrchr(value, ':');
    if (colon != nullptr) {
        point.name.assign(value, colon);
        point.read = std::strtol(colon + 1, nullptr, 10);
    }
    return point;
}

// The last component of the path that `fd` was opened by.
std::string name_of(int fd) {
    char link[64];
    char target[4096];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    if (size <= 0) {
        return {};
    }
    const std::string path(target, static_cast<std::size_t>(size));
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

extern "C" ssize_t read(int fd, void* data, size_t size) {
    using read_function = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<read_function>(::dlsym(RTLD_NEXT, "read"));
    static const pause_point point = wanted();
    static long seen = 0;
    struct stat st {};
    if (point.read > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        name_of(fd) == point.name && ++seen == point.read) {
        (void)::raise(SIGSTOP);
    }
    return real(fd, data, size);
}
