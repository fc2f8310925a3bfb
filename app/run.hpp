#pragma once

#include <filesystem>
#include <vector>

namespace vostrel {

enum exit_status : int {
    exit_success = 0,
    exit_failed = 1,
    // The handover from run() to main(), which then ends the process as
    // the platform ends an interrupted one: by the signal on POSIX (130
    // only should that fail), STATUS_CONTROL_C_EXIT on Windows.
    exit_interrupted = 130,
};

// From here on memory that runs out ends the process with its line
// (and the temporary file removed), never with an abort. Called before the
// arguments are copied: a collection's thousands take memory too.
void catch_running_out_of_memory();

// One run of the tool; `arguments` excludes the program's own name.
// Returns the exit status.
int run(std::vector<std::filesystem::path::string_type> arguments);

}  // namespace vostrel
