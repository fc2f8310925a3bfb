#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/interrupt.hpp"

namespace vostrel {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {
extern "C" void on_interrupt(int) {
    interrupt_requested = 1;
}
}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on a pipe must return so the copy loop
    // sees the flag.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vostrel
