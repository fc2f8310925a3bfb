#pragma once

// How the DOLs of a collection are named, and how a Windows wildcard picks
// its ROMs: pure rules, the same on every platform. `windows` says whose
// paths they are: Windows paths also split at a backslash and after a
// drive's colon, and take a backslash between folder and name unless the
// folder was written with slashes.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vostrel {

using native_view = std::basic_string_view<std::filesystem::path::value_type>;

// Whether `c` separates a path's components: a slash, and on Windows a
// backslash too.
bool is_path_separator(std::filesystem::path::value_type c, bool windows);

// The file name at the end of a path as written: after the last separator,
// or on Windows after a drive's colon ("C:game.sms").
native_view file_name_of(native_view path, bool windows);

// What a ROM's DOL keeps of the ROM's path: its file name without the last
// extension, and without a ROM's extension before a ".gz" or ".zip". A
// name whose only dot is its first character keeps it whole. On Windows the
// name is read as Windows reads it, without the dots and blanks at its end.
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

// Whether `name` matches `pattern` as cmd matches file names: `*` stands
// for any run of characters, `?` for one, and the pattern is read as
// FindFirstFileW reads it, in the forms that FsRtlIsNameInExpression calls
// DOS_STAR and DOS_DOT. A `*` before a dot never takes the name's last dot,
// and a dot before a `*` or a `?` or at the pattern's end also matches the
// end of the name: "*.*" is every file, "game.*" takes "game" too, and "*."
// takes only the names without a dot ("README", not "a.sms"). `same(a, b)`
// compares two characters, so that Windows can ignore case.
template <typename Char, typename Same>
bool matches_wildcard(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name,
                      Same same) {
    const std::size_t size = name.size();
    const std::size_t last_dot = name.rfind(Char('.'));
    // reach[i]: the pattern read so far can have matched name's first i
    // characters.
    std::vector<bool> reach(size + 1, false);
    std::vector<bool> next(size + 1);
    reach[0] = true;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const Char c = pattern[p];
        const bool at_end = p + 1 == pattern.size();
        std::fill(next.begin(), next.end(), false);
        if (c == Char('*')) {
            const bool keeps_last_dot = !at_end && pattern[p + 1] == Char('.');
            bool running = false;
            for (std::size_t i = 0; i <= size; ++i) {
                if (keeps_last_dot && i > 0 && i - 1 == last_dot) {
                    running = false;
                }
                running = running || reach[i];
                next[i] = running;
            }
        } else {
            const bool dot_or_end = c == Char('.') && (at_end || pattern[p + 1] == Char('*') ||
                                                       pattern[p + 1] == Char('?'));
            for (std::size_t i = 0; i < size; ++i) {
                if (reach[i] && (c == Char('?') || same(c, name[i]))) {
                    next[i + 1] = true;
                }
            }
            if (dot_or_end && reach[size]) {
                next[size] = true;
            }
        }
        reach.swap(next);
        if (std::find(reach.begin(), reach.end(), true) == reach.end()) {
            return false;
        }
    }
    return reach[size];
}

}  // namespace vostrel
