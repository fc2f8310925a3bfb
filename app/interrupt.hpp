#pragma once

#include <csignal>

namespace vostrel {

// Raised by the interrupt handler; the copy loop polls it.
extern volatile std::sig_atomic_t interrupt_requested;

// From here on Ctrl-C (and its kin) only raises the flag. Before this the
// default applies, which simply ends the run: right for the prompt, where
// nothing has been created yet.
void catch_interrupts();

// Process set-up done before anything else: standard handles that are
// closed get a harmless stand-in, so that no file we open can take their
// place, and a file-size limit turns into a failed write instead of a kill.
void prepare_process();

}  // namespace vostrel
