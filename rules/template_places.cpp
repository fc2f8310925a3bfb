#include "rules/template_places.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "rules/collection.hpp"

namespace vostrel {
namespace {

using native_string = std::filesystem::path::string_type;
using native_char = native_string::value_type;

native_string native(std::string_view ascii) {
    native_string text;
    for (const char c : ascii) {
        text.push_back(static_cast<native_char>(c));
    }
    return text;
}

bool is_drive_letter(native_char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where the part after the root of an absolute path starts, and the root
// as it is written back: "/", "C:\" or "\\server\share\". Nothing for a
// relative path, and on Windows for one relative to a drive's current
// folder ("C:x") or to the current drive ("\x").
std::optional<std::pair<native_string, std::size_t>> root_of(native_view path, bool windows) {
    if (!windows) {
        if (path.empty() || path[0] != '/') {
            return std::nullopt;
        }
        return std::make_pair(native("/"), std::size_t{1});
    }
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' &&
        is_path_separator(path[2], true)) {
        return std::make_pair(native_string(path.substr(0, 2)) + native("\\"), std::size_t{3});
    }
    if (path.size() < 3 || !is_path_separator(path[0], true) || !is_path_separator(path[1], true) ||
        is_path_separator(path[2], true)) {
        return std::nullopt;
    }
    // \\server\share: both belong to the root, which ".." can not climb.
    std::size_t end = 2;
    for (int part = 0; part < 2; ++part) {
        const std::size_t start = end;
        while (end < path.size() && !is_path_separator(path[end], true)) {
            ++end;
        }
        if (end == start) {
            return std::nullopt;
        }
        if (part == 0) {
            ++end;
        }
    }
    native_string root = native("\\\\") + native_string(path.substr(2, end - 2)) + native("\\");
    for (native_char& c : root) {
        if (c == '/') {
            c = '\\';
        }
    }
    return std::make_pair(std::move(root), end);
}

// `path` absolute and lexically normal: no "." or empty component, ".."
// taken back as far as the root, no separator at the end but the root's,
// and the platform's own separator. Nothing when it is not absolute.
std::optional<native_string> absolute_normal(native_view path, bool windows) {
    // Windows takes the extended form literally: it stays as written.
    if (windows && path.size() >= 4 && path.substr(0, 4) == native("\\\\?\\")) {
        return native_string(path);
    }
    std::optional<std::pair<native_string, std::size_t>> root = root_of(path, windows);
    if (!root) {
        return std::nullopt;
    }
    std::vector<native_view> parts;
    std::size_t at = root->second;
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_path_separator(path[end], windows)) {
            ++end;
        }
        const native_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == native(".")) {
            continue;
        }
        if (part == native("..")) {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    native_string normal = std::move(root->first);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            normal.push_back(static_cast<native_char>(windows ? '\\' : '/'));
        }
        normal += parts[i];
    }
    return normal;
}

native_string joined(native_view folder, std::string_view more, bool windows) {
    return path_in_folder(folder, native(more), windows).native();
}

// Windows compares folder names ignoring case; ASCII is enough here, since
// a folder that slips through is only tried twice.
bool same_folder(const native_string& a, const native_string& b, bool windows) {
    if (!windows || a.size() != b.size()) {
        return a == b;
    }
    const auto lower = [](native_char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<native_char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

class place_list {
public:
    explicit place_list(bool windows) : windows_(windows) {}

    // `folder` with `below` under it, unless that is not absolute or was
    // tried already.
    void add(native_view folder, std::string_view below = {}) {
        std::optional<native_string> normal = absolute_normal(folder, windows_);
        if (!normal) {
            return;
        }
        if (!below.empty()) {
            normal = absolute_normal(joined(*normal, below, windows_), windows_);
        }
        add_normal(std::move(*normal), false);
    }

    void add_current(native_view folder) {
        std::optional<native_string> normal = absolute_normal(folder, windows_);
        add_normal(normal ? std::move(*normal) : native("."), true);
    }

    std::vector<template_place> take() { return std::move(places_); }

private:
    void add_normal(native_string folder, bool current) {
        for (const template_place& place : places_) {
            if (same_folder(place.folder.native(), folder, windows_)) {
                return;
            }
        }
        native_string file =
            current ? native(template_file_name) : joined(folder, template_file_name, windows_);
        places_.push_back({std::move(file), std::move(folder)});
    }

    bool windows_;
    std::vector<template_place> places_;
};

}  // namespace

std::vector<template_place> template_places(const template_search& search, bool windows) {
    place_list places(windows);
    places.add_current(search.current_folder);
    if (!windows) {
        if (absolute_normal(search.data_home, false)) {
            places.add(search.data_home, "vostrel");
        } else {
            places.add(search.home, ".local/share/vostrel");
        }
        const native_string dirs =
            search.data_dirs.empty() ? native("/usr/local/share:/usr/share") : search.data_dirs;
        std::size_t at = 0;
        while (at <= dirs.size()) {
            std::size_t end = dirs.find(':', at);
            if (end == native_string::npos) {
                end = dirs.size();
            }
            places.add(native_view(dirs).substr(at, end - at), "vostrel");
            at = end + 1;
        }
        // An install under a prefix, as the tarball and cmake --install
        // make it: PREFIX/bin/vostrel beside PREFIX/share/vostrel.
        places.add(search.program_folder, "../share/vostrel");
    }
    places.add(search.program_folder);
    return places.take();
}

}  // namespace vostrel
