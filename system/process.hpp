#pragma once

// The process around a run: its set-up, and how an interrupt travels.
//
// An interrupt (Ctrl-C, a closed console, SIGTERM and its kin) only raises
// `interrupt_requested`; nothing is cleaned up in the handler. A read that
// blocks returns (no SA_RESTART on POSIX; on Windows the handler cancels
// it), and every reader gives up once the flag is up. `assemble_dol` polls
// the flag between blocks. The driver checks it again after the last block
// and the output checks it after the flush, just before the DOL would take
// its name, and so the temporary file is removed. `run()` then returns
// `exit_interrupted`, and `main` ends the run by `end_interrupted_run`.

#include <csignal>

namespace vostrel {

// Raised by the interrupt handler (to the signal's number on POSIX).
extern volatile std::sig_atomic_t interrupt_requested;

// From here on Ctrl-C (and its kin: SIGTERM, SIGHUP, SIGQUIT) only raises
// the flag, and cancels a blocked read; one that the caller had ignored
// stays ignored. Before this the default applies, which simply ends the
// run: nothing has been created yet.
void catch_interrupts();

// Process set-up done before anything else: standard handles that are
// closed get a harmless stand-in, so that no file we open can take their
// place; a file-size limit turns into a failed write instead of a kill; a
// reader of standard output that goes away costs the lines, not the DOL.
// False when a stand-in can't be had: then the run must end at once.
bool prepare_process();

// Whether standard output was closed when the run started (and so holds a
// stand-in that takes everything and keeps nothing).
bool standard_output_was_closed();

// Bracket a read that may block (a console, a pipe, a stalled share) so
// that an interrupt can cancel it. `begin_blocking_read` is false when an
// interrupt has come already: then no read should start.
bool begin_blocking_read();
void end_blocking_read();

// Ends a run that an interrupt stopped, once it has cleaned up, the way the
// platform tells callers so: on POSIX the process dies by the same signal,
// so that a shell loop stops too.
[[noreturn]] void end_interrupted_run();

}  // namespace vostrel
