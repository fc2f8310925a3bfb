#pragma once

// Windows's rules for paths, for every path the tool opens or creates there
// and not only the output's name. Plain string work, so that the rules are
// tested on any platform.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// The longest file name, in UTF-16 units, that the file systems Windows
// mounts (NTFS, FAT's long names, exFAT, ReFS) hold.
inline constexpr std::size_t windows_name_max_units = 255;

// The length of the \\?\ or \\.\ prefix that `path` starts with, or 0.
// After \\?\ Windows takes the path literally; after \\.\ it still
// resolves "." and "..". Either may name a device rather than a file.
template <typename Char>
std::size_t prefix_length(std::basic_string_view<Char> path) {
    return path.size() >= 4 && path[0] == Char('\\') && path[1] == Char('\\') &&
                   (path[2] == Char('?') || path[2] == Char('.')) && path[3] == Char('\\')
               ? 4
               : 0;
}

// Whether `path` is in the \\?\ form, which Windows takes literally.
template <typename Char>
bool is_literal_path(std::basic_string_view<Char> path) {
    return prefix_length(path) != 0 && path[2] == Char('?');
}

// A file name as Windows reads it outside the \\?\ form: without the dots
// and blanks at its end, so that "Sonic.sms. " opens "Sonic.sms". A name of
// nothing else is left whole.
template <typename Char>
std::basic_string_view<Char> name_as_windows_reads(std::basic_string_view<Char> name) {
    std::size_t end = name.size();
    while (end > 0 && (name[end - 1] == Char('.') || name[end - 1] == Char(' '))) {
        --end;
    }
    return end == 0 ? name : name.substr(0, end);
}

// What a folder given with a quote in it, which no Windows name holds,
// was meant to be, written so that the C runtime reads it whole: it takes
// the \" of -d "C:\DOLs\" for a quote within the argument, and the rest
// of the command line with it ("C:\DOLs\" roms\*.sms" becomes one argument,
// C:\DOLs" roms\*.sms). The text before the quote, quoted, or a drive's
// root (C:\) for a drive alone; nothing when the folder holds no quote or
// nothing comes before it.
template <typename Char>
std::optional<std::basic_string<Char>> folder_meant(std::basic_string_view<Char> folder) {
    const std::size_t quote = folder.find(Char('"'));
    if (quote == std::basic_string_view<Char>::npos) {
        return std::nullopt;
    }
    std::basic_string_view<Char> meant = folder.substr(0, quote);
    while (!meant.empty() && meant.back() == Char('\\')) {
        meant.remove_suffix(1);
    }
    if (meant.empty()) {
        return std::nullopt;
    }
    // "C:" alone is the drive's current folder; its root needs no quotes.
    if (meant.size() == 2 && meant[1] == Char(':')) {
        return std::basic_string<Char>(meant) + Char('\\');
    }
    return Char('"') + std::basic_string<Char>(meant) + Char('"');
}

// Whether Windows can hold `utf8` as a path, after Microsoft's naming
// rules (no control character, reserved character, device name or
// component that ends in a dot or a space, which Windows would strip). A
// \\?\ or \\.\ prefix must lead to a drive's root or UNC\: anything else
// there names a device, a pipe or a volume.
bool valid_windows_name(std::string_view utf8);

// What of a path GetFullPathNameW is to make absolute, so that it never
// turns the file name into a device, as it does "nul.sms" or "C:\x\COM1":
// the folder part (up to and with the last separator or a drive's colon,
// "." when there is none) and the file name after it, as Windows reads it.
// A path whose end is no file name ("x\", "..", "a\...") goes whole, with
// an empty name.
struct absolute_parts {
    std::wstring folder;
    std::wstring name;
};
absolute_parts parts_to_make_absolute(std::wstring_view path);

// The absolute folder that GetFullPathNameW made of the parts' folder, and
// their name: one backslash between them.
std::wstring joined_path(std::wstring_view absolute_folder, std::wstring_view name);

// The form of an absolute Windows path that lifts the MAX_PATH limit:
// C:\x becomes \\?\C:\x and \\server\share\x becomes \\?\UNC\server\share\x.
// Forward slashes become backslashes and "." and ".." components are
// resolved first, since Windows takes a \\?\ path literally. A path already
// in that form, or one that is not absolute, is returned as it was.
std::wstring extended_length_path(const std::wstring& absolute);

}  // namespace vostrel
