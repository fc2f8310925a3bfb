#pragma once

// Where the template is looked for when the user names none: a rule, the
// same on every platform, fed with what the platform code read, so that
// Linux tests check the Windows order too. `windows` says whose paths and
// whose order they are.

#include <filesystem>
#include <vector>

namespace vostrel {

// The template's file name in every place it is looked for.
inline constexpr const char* template_file_name = "vostrel.bin";

// The variable that names a template as -t does.
inline constexpr const char* template_variable = "VOSTREL_TEMPLATE";

// What the places depend on, as the platform gave it: each empty when it
// is unset or can not be told.
struct template_search {
    std::filesystem::path::string_type current_folder;
    std::filesystem::path::string_type program_folder;
    // Linux only: XDG_DATA_HOME, XDG_DATA_DIRS and HOME.
    std::filesystem::path::string_type data_home;
    std::filesystem::path::string_type data_dirs;
    std::filesystem::path::string_type home;
};

struct template_place {
    // The name the template is opened by there. The current folder's is
    // the bare file name, which the same-file rule and the lines use as
    // they always have; the others are absolute.
    std::filesystem::path file;
    // The folder, absolute and lexically normal, as the line that lists
    // the places shows it ("." when the current folder can not be told).
    std::filesystem::path folder;
};

// The places in the order they are tried, none twice: the current folder;
// on Linux then the XDG data folders' vostrel/ and the install prefix's
// share/vostrel; last, the program folder. Relative folders are left out,
// as the XDG base-directory rules say.
std::vector<template_place> template_places(const template_search& search, bool windows);

}  // namespace vostrel
