#include "system/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "rules/text.hpp"

namespace vostrel {

std::filesystem::path path_from_utf8(const std::string& name) {
    return name;
}

std::optional<std::string> utf8_from_path(const std::filesystem::path& path) {
    return path.native();
}

std::string printable(const std::filesystem::path& path) {
    return escaped_for_console(path.native());
}

step_outcome make_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        return {S_ISDIR(st.st_mode), {}};
    }
    if (errno != ENOENT) {
        return {false, last_system_error()};
    }
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (step_outcome made = make_folder(parent); !made.done) {
            return made;
        }
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
        return {true, {}};
    }
    if (errno != EEXIST) {
        return {false, last_system_error()};
    }
    // Another program may make it at the same moment; a folder is a folder.
    return {::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode), {}};
}

std::optional<std::filesystem::path> program_folder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return std::nullopt;
    }
    return self.parent_path();
}

std::filesystem::path::string_type environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace vostrel
