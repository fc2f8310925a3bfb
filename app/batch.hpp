#pragma once

// -d: one DOL for each ROM, in order, each with its line, into one folder.

#include <filesystem>
#include <vector>

#include "app/command_line.hpp"

namespace vostrel {

// Returns the exit status: 0 only when every DOL was created.
int run_batch(std::vector<argument> arguments, const std::filesystem::path& folder);

}  // namespace vostrel
