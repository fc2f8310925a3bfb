/*
 * Gathers what a template search depends on; whatever the system can't tell is left as
 * template_search sets it up, so one failed lookup stops none of the others.
 */
#include "system/paths.hpp"

#include <optional>
#include <system_error>

#include "system/platform.hpp"

namespace vostrel {

template_search template_search_here() {
    template_search search;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) {
        search.current_folder = current.native();
    }
    if (const std::optional<std::filesystem::path> folder = program_folder()) {
        search.program_folder = folder->native();
    }
    // On Windows these three fields keep their defaults.
    if (!on_windows) {
        search.data_home = environment_value("XDG_DATA_HOME");
        search.data_dirs = environment_value("XDG_DATA_DIRS");
        search.home = environment_value("HOME");
    }
    return search;
}

}  // namespace vostrel
