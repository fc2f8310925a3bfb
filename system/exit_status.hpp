#pragma once

namespace vostrel {

enum exit_status : int {
    exit_success = 0,
    exit_failed = 1,
    // The handover from run() to main(), which then ends the process as
    // the platform ends an interrupted one: by the signal on POSIX (130
    // only should that fail), STATUS_CONTROL_C_EXIT on Windows.
    exit_interrupted = 130,
};

}  // namespace vostrel
