#pragma once

// -d: one DOL for each ROM, in order, each with its line, into one folder.

#include <filesystem>
#include <vector>

#include "rules/command_line.hpp"

namespace vostrel {

// `template_name` is the template -t names, empty when none. Returns the
// exit status: 0 only when every DOL was created, or with `keep_existing`
// (-n) created or kept.
int run_batch(std::vector<argument> arguments, const std::filesystem::path& folder,
              const std::filesystem::path& template_name, bool keep_existing);

}  // namespace vostrel
