#include "system/process.hpp"

#include <windows.h>

#include <atomic>

namespace vostrel {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

// The main thread, so that the handler's thread can cancel its read.
HANDLE main_thread = nullptr;
std::atomic<bool> reading{false};

// A read blocked on a console, a pipe or a stalled share would otherwise
// wait for data that may never come. The main thread may be just entering
// its read when this runs, so the cancel is repeated while it reads.
void cancel_blocked_read() {
    for (int attempt = 0; attempt < 200 && reading.load() && main_thread != nullptr; ++attempt) {
        ::CancelSynchronousIo(main_thread);
        ::Sleep(10);
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupt_requested = 1;
        cancel_blocked_read();
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The process ends as soon as this returns: give the copy loop the
        // few seconds Windows allows to remove the temporary file.
        interrupt_requested = 1;
        cancel_blocked_read();
        ::Sleep(5000);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void catch_interrupts() {
    if (main_thread == nullptr) {
        (void)::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                                &main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool begin_blocking_read() {
    reading.store(true);
    // Checked after `reading` is set: either the handler sees the read and
    // cancels it, or the read sees the interrupt and never starts.
    if (interrupt_requested != 0) {
        reading.store(false);
        return false;
    }
    return true;
}

void end_blocking_read() {
    reading.store(false);
}

void end_interrupted_run() {
    // The status that cmd and Python take for "ended by Ctrl-C".
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

bool prepare_process() {
    // No "insert a disk" dialog boxes for a path on an empty drive.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return true;
}

// Windows puts no stand-in there: a closed standard output has no handle,
// and writing to it fails by itself.
bool standard_output_was_closed() {
    return false;
}

}  // namespace vostrel
