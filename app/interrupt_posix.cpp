#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/interrupt.hpp"
#include "app/run.hpp"

namespace vostrel {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interrupt(int signal_number) {
    interrupt_requested = signal_number;
}

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on a pipe must return so the copy loop
    // sees the flag.
    action.sa_flags = 0;
    for (const int signal_number : caught_signals) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
    // Console lines are best effort; the exit status tells what became of
    // the DOL.
    (void)std::signal(SIGPIPE, SIG_IGN);
}

// A signal ends a blocked read() by itself, since the handler is installed
// without SA_RESTART.
bool begin_blocking_read() {
    return interrupt_requested == 0;
}

void end_blocking_read() {}

void end_interrupted_run() {
    const int signal_number = interrupt_requested;
    if (signal_number > 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        (void)::raise(signal_number);
    }
    // Only if the signal did not end the process.
    std::_Exit(exit_interrupted);
}

}  // namespace vostrel
