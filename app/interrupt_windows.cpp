#include <windows.h>

#include "app/interrupt.hpp"

namespace vostrel {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupt_requested = 1;
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The process ends as soon as this returns: give the copy loop the
        // few seconds Windows allows to remove the temporary file.
        interrupt_requested = 1;
        ::Sleep(5000);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void catch_interrupts() {
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void end_interrupted_run() {
    // The status that cmd and Python take for "ended by Ctrl-C".
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void prepare_process() {
    // No "insert a disk" dialog boxes for a path on an empty drive.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace vostrel
