#include "system/process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "system/exit_status.hpp"

namespace vostrel {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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
        // nohup and a shell's background jobs start us with some of them
        // ignored: those stay ignored, as the caller asked.
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signal_number, &action, nullptr);
    }
}

namespace {

// Puts a stand-in on the closed standard descriptor `fd`: /dev/null, or,
// where there is none (a minimal container), one end of a pipe whose other
// end is closed: an input at its end, or an output that takes nothing.
bool fill_standard_descriptor(int fd) {
    // Lower descriptors are open, so the new one is `fd` itself.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == fd) {
        return true;
    }
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        return false;
    }
    const int kept = fd == 0 ? ends[0] : ends[1];
    const int other = fd == 0 ? ends[1] : ends[0];
    if (kept != fd && ::dup2(kept, fd) != fd) {
        return false;
    }
    if (kept != fd) {
        ::close(kept);
    }
    if (other != fd) {
        ::close(other);
    }
    return true;
}

bool output_closed = false;

}  // namespace

bool prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            output_closed = output_closed || fd == STDOUT_FILENO;
            if (!fill_standard_descriptor(fd)) {
                return false;
            }
        }
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
    // Console lines are best effort; the exit status tells what became of
    // the DOL.
    (void)std::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool standard_output_was_closed() {
    return output_closed;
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
        // SIGQUIT's default leaves a core dump: of a run that ended as
        // asked, it would only litter the user's folder.
        const struct rlimit no_core {};
        (void)::setrlimit(RLIMIT_CORE, &no_core);
        (void)::raise(signal_number);
    }
    // Only if the signal did not end the process.
    std::_Exit(exit_interrupted);
}

}  // namespace vostrel
