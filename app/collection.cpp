/*
 * Works on path text alone, without touching the disk. A ROM's path is cut to its file name,
 * stripped of its extension, and given the DOL's extension; a folder and a name are joined into
 * one path. An argument whose last part holds a wildcard is split into its folder and its pattern.
 */
#include "app/collection.hpp"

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
        // A colon counts only as the second character, after a drive letter: "C:game.sms" gives
        // "game.sms".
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
    // A dot at the very start begins no extension, so ".sms" stays whole.
    return dot != native_view::npos && dot > 0 ? name.substr(0, dot) : name;
}

bool is_gzip_extension(native_view extension) {
    const auto lower = [](char_type c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return extension.size() == 3 && extension[0] == '.' && lower(extension[1]) == 'g' &&
           lower(extension[2]) == 'z';
}

}  // namespace

native_view dol_stem(native_view rom, bool windows) {
    const native_view name = file_name_of(rom, windows);
    const native_view stem = without_extension(name);
    // "Game.sms.gz" holds "Game.sms": its DOL is "Game.dol".
    if (is_gzip_extension(name.substr(stem.size()))) {
        // With "Game.gz" the stem is already "Game", and this second cut leaves it alone.
        return without_extension(stem);
    }
    return stem;
}

std::filesystem::path dol_name_for(native_view rom, bool windows) {
    std::filesystem::path::string_type name(dol_stem(rom, windows));
    // Appended one character at a time, since path characters are wide on Windows and a narrow
    // literal would not fit.
    for (const char c : {'.', 'd', 'o', 'l'}) {
        name.push_back(static_cast<char_type>(c));
    }
    return name;
}

std::filesystem::path path_in_folder(native_view folder, native_view name, bool windows) {
    std::filesystem::path::string_type text(folder);
    if (text.empty() || !is_path_separator(text.back(), windows)) {
        text.push_back(static_cast<char_type>(windows ? '\\' : '/'));
    }
    text += name;
    return text;
}

std::optional<wildcard_argument> wildcard_in(native_view argument) {
    std::size_t name = 0;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (is_path_separator(argument[i], true) || argument[i] == ':') {
            name = i + 1;
        }
    }
    for (std::size_t i = name; i < argument.size(); ++i) {
        if (argument[i] == '*' || argument[i] == '?') {
            return wildcard_argument{argument.substr(0, name), argument.substr(name)};
        }
    }
    return std::nullopt;
}

}  // namespace vostrel
