#pragma once

// -d: one DOL for each ROM, in order, each with its line, into one folder.

#include <filesystem>
#include <vector>

#include "rules/command_line.hpp"

namespace vostrel {

// The ROMs `arguments`, into the folder, with the template and the options
// that `plan` gives. Returns the exit status: 0 only when every DOL was
// created, or with -n created or kept; for a dry run, would be and would
// fit; for a verify, matches.
int run_batch(std::vector<argument> arguments, const run_plan& plan);

}  // namespace vostrel
