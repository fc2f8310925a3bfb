#include "rules/collection.hpp"

#include "dol/archive.hpp"
#include "rules/windows_paths.hpp"

namespace vostrel {
namespace {

using char_type = std::filesystem::path::value_type;

}  // namespace

bool is_path_separator(char_type c, bool windows) {
    return c == '/' || (windows && c == '\\');
}

native_view file_name_of(native_view path, bool windows) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (is_path_separator(path[i], windows) || (windows && path[i] == ':' && i == 1)) {
            start = i + 1;
        }
    }
    return path.substr(start);
}

namespace {

// `name` without its last extension, if it has one.
native_view without_extension(native_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != native_view::npos && dot > 0 ? name.substr(0, dot) : name;
}

// The last extension of `name`, with its dot; empty when it has none.
native_view extension_of(native_view name) {
    return name.substr(without_extension(name).size());
}

// The file name at the end of `path` as the platform reads it: on Windows
// without the dots and blanks at its end, unless in the \\?\ form.
native_view name_read(native_view path, bool windows) {
    const native_view name = file_name_of(path, windows);
    const bool literal = windows && is_literal_path(path);
    return windows && !literal ? name_as_windows_reads(name) : name;
}

bool holds_wildcard(native_view text) {
    for (const char_type c : text) {
        if (c == '*' || c == '?') {
            return true;
        }
    }
    return false;
}

}  // namespace

native_view dol_stem(native_view rom, bool windows) {
    const native_view name = name_read(rom, windows);
    const native_view stem = without_extension(name);
    // "Game.sms.gz" and "Game.sms.zip" hold "Game.sms": the DOL of either
    // is "Game.dol". "Dr. Robotnik.gz" keeps its name: what its dot ends is
    // no ROM's extension.
    const native_view extension = extension_of(name);
    if ((ends_with_ignoring_case(extension, ".gz") || ends_with_ignoring_case(extension, ".zip")) &&
        named_as_rom(extension_of(stem))) {
        return without_extension(stem);
    }
    return stem;
}

archive_name archive_named(native_view rom, bool windows) {
    const native_view extension = extension_of(name_read(rom, windows));
    const auto digit = [](char_type c) { return c >= '0' && c <= '9'; };
    if (ends_with_ignoring_case(extension, ".zip")) {
        return archive_name::zip;
    }
    if (ends_with_ignoring_case(extension, ".gz")) {
        return archive_name::gzip;
    }
    if (extension.size() == 4 && (extension[1] == 'z' || extension[1] == 'Z') &&
        digit(extension[2]) && digit(extension[3])) {
        return archive_name::split_part;
    }
    return archive_name::none;
}

std::filesystem::path dol_name_for(native_view rom, bool windows) {
    std::filesystem::path::string_type name(dol_stem(rom, windows));
    for (const char c : {'.', 'd', 'o', 'l'}) {
        name.push_back(static_cast<char_type>(c));
    }
    return name;
}

namespace {

// The separator that goes after `folder`: on Windows the one it was last
// written with, so that "C:/Out/fs" gives "C:/Out/fs/Sonic.dol"; a
// backslash when it has none, or is in the \\?\ form, where a slash is
// part of a name.
char_type separator_after(native_view folder, bool windows) {
    if (!windows || is_literal_path(folder)) {
        return windows ? '\\' : '/';
    }
    for (std::size_t i = folder.size(); i > 0; --i) {
        if (is_path_separator(folder[i - 1], true)) {
            return folder[i - 1];
        }
    }
    return '\\';
}

}  // namespace

std::filesystem::path path_in_folder(native_view folder, native_view name, bool windows) {
    std::filesystem::path::string_type text(folder);
    // On Windows "C:" is the drive's current folder, not its root.
    const bool drive = windows && text.size() == 2 && text[1] == ':';
    if (!drive && (text.empty() || !is_path_separator(text.back(), windows))) {
        text.push_back(separator_after(folder, windows));
    }
    text += name;
    return text;
}

std::optional<wildcard_argument> wildcard_in(native_view argument) {
    // The ? of \\?\ is no wildcard.
    const std::size_t prefix = prefix_length(argument);
    std::size_t name = prefix;
    for (std::size_t i = prefix; i < argument.size(); ++i) {
        if (is_path_separator(argument[i], true) || argument[i] == ':') {
            name = i + 1;
        }
    }
    if (!holds_wildcard(argument.substr(name))) {
        return std::nullopt;
    }
    const native_view folder = argument.substr(0, name);
    return wildcard_argument{folder, argument.substr(name), holds_wildcard(folder.substr(prefix))};
}

}  // namespace vostrel
