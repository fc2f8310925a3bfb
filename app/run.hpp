#pragma once

#include <filesystem>
#include <vector>

namespace vostrel {

// The template is looked for in the current directory, then beside the
// program.
inline constexpr const char* template_file_name = "vostrel.bin";

enum exit_status : int {
    exit_success = 0,
    exit_failed = 1,
    exit_interrupted = 130,
};

// One run of the tool; `arguments` excludes the program's own name.
// Returns the exit status.
int run(std::vector<std::filesystem::path::string_type> arguments);

}  // namespace vostrel
