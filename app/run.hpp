#pragma once

#include <filesystem>
#include <vector>

#include "system/exit_status.hpp"

namespace vostrel {

// From here on memory that runs out ends the process with its line
// (and the temporary file removed), never with an abort. Called before the
// arguments are copied: a collection's thousands take memory too.
void catch_running_out_of_memory();

// One run of the tool; `arguments` excludes the program's own name.
// Returns the exit status.
int run(std::vector<std::filesystem::path::string_type> arguments);

}  // namespace vostrel
