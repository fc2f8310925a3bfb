// Test helper, loaded with LD_PRELOAD: every write() to a regular file
// returns 0, a write that makes no progress, as some failing file systems
// answer. Writes to pipes and terminals go through, so the console lines
// still arrive.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using write_function = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<write_function>(::dlsym(RTLD_NEXT, "write"));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        return 0;
    }
    return real(fd, data, size);
}
