// Test helper, loaded with LD_PRELOAD: fsync() and fdatasync() send the
// process a SIGINT and then do their work, as when Ctrl-C is pressed while
// the disk is still taking the last of a file. The handler runs before
// kill() returns, so only a program that looks at its flag after the flush
// notices.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

namespace {

using sync_function = int (*)(int);

sync_function next(const char* name) {
    return reinterpret_cast<sync_function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const sync_function real = next("fsync");
    (void)::kill(::getpid(), SIGINT);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const sync_function real = next("fdatasync");
    (void)::kill(::getpid(), SIGINT);
    return real(fd);
}
