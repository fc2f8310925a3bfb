#pragma once

// How the DOLs of a collection are named, and how a Windows wildcard picks
// its ROMs: pure rules, the same on every platform. `windows` says whose
// paths they are: Windows paths also split at a backslash and after a
// drive's colon, and take a backslash between folder and name unless the
// folder was written with slashes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vostrel {

using native_view = std::basic_string_view<std::filesystem::path::value_type>;

// Whether `c` separates a path's components: a slash, and on Windows a
// backslash too.
bool is_path_separator(std::filesystem::path::value_type c, bool windows);

// The file name at the end of a path as written: after the last separator,
// or on Windows after a drive's colon ("C:game.sms").
native_view file_name_of(native_view path, bool windows);

// What a ROM's DOL keeps of the ROM's path: its file name without the last
// extension, and without a ROM's extension before a ".gz". A name whose
// only dot is its first character keeps it whole. On Windows the name is
// read as Windows reads it, without the dots and blanks at its end.
native_view dol_stem(native_view rom, bool windows);

// What a ROM's file name says it is, whatever its bytes say: a ZIP or
// gzip file (".zip", ".gz"), or a part of a ZIP split over several files
// (".z01", ".z02"...), in any case.
enum class archive_name { none, zip, gzip, split_part };
archive_name archive_named(native_view rom, bool windows);

// The DOL's file name for a ROM: its stem and ".dol".
std::filesystem::path dol_name_for(native_view rom, bool windows);

// `folder`, the separator unless it ends in one already, then `name`. On
// Windows the separator is the last one the folder holds, a backslash when
// it holds none, and a drive alone ("C:") is its current folder and takes
// none.
std::filesystem::path path_in_folder(native_view folder, native_view name, bool windows);

// A Windows argument that is a wildcard: the folder part as written (empty,
// or up to and with its last separator or colon) and the last component,
// which holds a * or a ?; and whether the folder part holds one too, past
// a \\?\ or \\.\ prefix, which makes it no Windows name.
struct wildcard_argument {
    native_view folder;
    native_view pattern;
    bool folder_has_wildcard = false;
};

// The argument's wildcard, or nothing when its last component has none.
std::optional<wildcard_argument> wildcard_in(native_view argument);

namespace detail {

template <typename Char, typename Same>
bool glob(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name, Same same) {
    constexpr std::size_t none = std::basic_string_view<Char>::npos;
    std::size_t p = 0;
    std::size_t n = 0;
    // The last star seen, and where in the name its run ends so far.
    std::size_t star = none;
    std::size_t star_end = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == Char('*')) {
            star = p++;
            star_end = n;
        } else if (p < pattern.size() && (pattern[p] == Char('?') || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != none) {
            // Let the last star take one character more, and try again.
            p = star + 1;
            n = ++star_end;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == Char('*')) {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace detail

// Whether `name` matches `pattern` as cmd matches file names: `*` stands
// for any run of characters, `?` for one, and a pattern that ends in ".*"
// also matches names without that part ("*.*" is every file, "game.*"
// takes "game" too). `same(a, b)` compares two characters, so that Windows
// can ignore case.
template <typename Char, typename Same>
bool matches_wildcard(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name,
                      Same same) {
    if (detail::glob(pattern, name, same)) {
        return true;
    }
    const std::size_t size = pattern.size();
    return size >= 2 && pattern[size - 2] == Char('.') && pattern[size - 1] == Char('*') &&
           detail::glob(pattern.substr(0, size - 2), name, same);
}

}  // namespace vostrel
