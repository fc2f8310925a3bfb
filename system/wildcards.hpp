#pragma once

// The ROMs that command-line arguments name. On Windows, where the shell
// leaves it to programs, an argument with * or ? in its last component
// stands for the files it matches there, in name order, and stays as it is
// when it matches none. Elsewhere the shell has done it.

#include <filesystem>
#include <vector>

namespace vostrel {

std::vector<std::filesystem::path::string_type> expand_wildcards(
    std::vector<std::filesystem::path::string_type> arguments);

}  // namespace vostrel
