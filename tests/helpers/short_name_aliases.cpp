// Test helper, loaded with LD_PRELOAD: a folder as Linux's vfat driver
// shows it, where a file opens by its short name (8.3 alias) too, yet the
// folder lists its long name only. A path whose last component is
// VOSTREL_SHORT_NAME (ASCII letters in either case) is looked up, opened,
// stat'ed and renamed over as the same folder's VOSTREL_LONG_NAME, as the
// driver does: a rename onto the short name replaces the long file.

// The fortified inline open() of some distributions would clash with these.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// `path`, or the long name's path when it ends in the short name. The
// string lives in `storage`.
const char* resolved(const char* path, std::string& storage) {
    const char* alias = std::getenv("VOSTREL_SHORT_NAME");
    const char* long_name = std::getenv("VOSTREL_LONG_NAME");
    if (path == nullptr || alias == nullptr || long_name == nullptr) {
        return path;
    }
    const char* slash = std::strrchr(path, '/');
    const char* name = slash == nullptr ? path : slash + 1;
    if (::strcasecmp(name, alias) != 0) {
        return path;
    }
    storage.assign(path, static_cast<std::size_t>(name - path));
    storage += long_name;
    return storage.c_str();
}

int mode_argument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

// The C library's `function` (open or open64) on the path resolved.
int open_resolved(const char* function, const char* path, int flags, int mode) {
    const auto real = next<int (*)(const char*, int, ...)>(function);
    std::string storage;
    return real(resolved(path, storage), flags, mode);
}

}  // namespace

// The analyzer takes these for the C library's own functions and loses
// track of their va_start: hence its check is off on each use below.
extern "C" {

int stat(const char* path, struct stat* st) {
    static const auto real = next<int (*)(const char*, struct stat*)>("stat");
    std::string storage;
    return real(resolved(path, storage), st);
}

int lstat(const char* path, struct stat* st) {
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    std::string storage;
    return real(resolved(path, storage), st);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode =
        mode_argument(flags, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(arguments);
    return open_resolved("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode =
        mode_argument(flags, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(arguments);
    return open_resolved("open64", path, flags, mode);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    std::string storage;
    return real(from, resolved(to, storage));
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    std::string storage;
    return real(from_folder, from, to_folder, resolved(to, storage), flags);
}

}  // extern "C"
