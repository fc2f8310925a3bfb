#pragma once

// Paths as the tool handles them: UTF-8 names made paths and back, names
// fit for a console line, folders, where the program itself lives, and
// paths that the environment gives.

#include <filesystem>
#include <optional>
#include <string>

#include "rules/template_places.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// The folder that holds `path`: "." for a name without one.
inline std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// File names are UTF-8 inside the tool; this makes one a path without
// reinterpreting its bytes in some other code page.
std::filesystem::path path_from_utf8(const std::string& name);

// The path as UTF-8, or nothing when it is not text (a lone surrogate on
// Windows). On POSIX a name is bytes and comes back as it is.
std::optional<std::string> utf8_from_path(const std::filesystem::path& path);

// The path as a console line shows it: UTF-8, with controls, the
// characters that break or reorder a line and whatever is not text spelt
// out (escaped_for_console in rules/text.hpp). Every name the tool prints
// goes through it.
std::string printable(const std::filesystem::path& path);

// Creates `folder` and its missing parents: done when it is a folder now
// (no error when something that is not a folder has the name).
step_outcome make_folder(const std::filesystem::path& folder);

// What the template's places depend on, as this machine has them: the
// current folder, the program's, and on Linux the XDG variables and HOME.
template_search template_search_here();

// The folder the running program was started from, if it can be told.
std::optional<std::filesystem::path> program_folder();

// The value of the environment variable `name` (ASCII), as the platform
// holds it, so that a path in it survives whole: UTF-16 on Windows. Empty
// when it is unset.
std::filesystem::path::string_type environment_value(const char* name);

#ifdef _WIN32
// The running program's file, as Windows names it.
std::optional<std::filesystem::path> module_file_name();

// The path as the file calls take it: absolute, in the extended form
// (\\?\C:\...), which has no length limit and where a file named as a
// device ("nul.sms") is that file; its name as Windows reads it, without
// the dots and blanks at its end. A path in the \\?\ form stays as it
// is, and one that starts with \\.\ keeps that prefix.
std::wstring api_path(const std::filesystem::path& path);
#endif

}  // namespace vostrel
