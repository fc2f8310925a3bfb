// Test helper, loaded with LD_PRELOAD: watches and breaks the steps that
// commit a DOL, the flushes and the moves over its name.
//
// VOSTREL_COMMIT_STEPS_LOG names a file that gets one line per step:
//   file NAME         fsync or fdatasync of a file
//   folder NAME       fsync or fdatasync of a folder
//   rename FROM TO    rename, renameat or renameat2
//   link FROM TO      linkat
// NAME, FROM and TO are the last part of the path. A flush is told apart
// by fstat, and named through /proc/self/fd.
//
// VOSTREL_COMMIT_STEPS_INTERRUPT=KIND:N sends the process a SIGINT at the
// Nth step of KIND (file, folder or rename, which counts links too), and
// then does it, as when Ctrl-C is pressed while the step is under way.
// VOSTREL_COMMIT_STEPS_FAIL=KIND:N makes that step fail with EIO instead,
// without doing it. Each kind is counted from the start of the run.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum kind : unsigned { file_step, folder_step, rename_step, kinds };

const char* const kind_names[kinds] = {"file", "folder", "rename"};

std::atomic<unsigned long> counts[kinds];

// Whether `setting` (KIND:N) names step number `n` of `k`.
bool names_step(const char* variable, kind k, unsigned long n) {
    const char* setting = std::getenv(variable);
    if (setting == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(kind_names[k]);
    if (std::strncmp(setting, kind_names[k], length) != 0 || setting[length] != ':') {
        return false;
    }
    char* end = nullptr;
    const unsigned long wanted = std::strtoul(setting + length + 1, &end, 10);
    return *end == '\0' && wanted == n;
}

const char* last_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
}

void log(const char* what, const char* first, const char* second) {
    const char* log_file = std::getenv("VOSTREL_COMMIT_STEPS_LOG");
    if (log_file == nullptr) {
        return;
    }
    char line[1024];
    const int length = second == nullptr
                           ? std::snprintf(line, sizeof line, "%s %s\n", what, last_part(first))
                           : std::snprintf(line, sizeof line, "%s %s %s\n", what, last_part(first),
                                           last_part(second));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
        return;
    }
    // One write to a file opened for appending, so that lines never mix.
    const int fd = ::open(log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, line, static_cast<std::size_t>(length));
        (void)written;
        ::close(fd);
    }
}

// Counts and logs a step; false when it is to fail.
bool step(kind k, const char* what, const char* first, const char* second) {
    const unsigned long n = ++counts[k];
    log(what, first, second);
    if (names_step("VOSTREL_COMMIT_STEPS_FAIL", k, n)) {
        errno = EIO;
        return false;
    }
    if (names_step("VOSTREL_COMMIT_STEPS_INTERRUPT", k, n)) {
        (void)::kill(::getpid(), SIGINT);
    }
    return true;
}

bool flush_step(int fd) {
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    char link[64];
    char path[1024];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    return folder ? step(folder_step, "folder", path, nullptr)
                  : step(file_step, "file", path, nullptr);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    return flush_step(fd) ? real(fd) : -1;
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    return flush_step(fd) ? real(fd) : -1;
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return step(rename_step, "rename", from, to) ? real(from, to) : -1;
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return step(rename_step, "rename", from, to) ? real(from_folder, from, to_folder, to) : -1;
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned int flags) noexcept {
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return step(rename_step, "rename", from, to) ? real(from_folder, from, to_folder, to, flags)
                                                 : -1;
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to,
                      int flags) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return step(rename_step, "link", from, to) ? real(from_folder, from, to_folder, to, flags) : -1;
}
