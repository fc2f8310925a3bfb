#include "rules/windows_paths.hpp"

#include <cstddef>
#include <vector>

#include "rules/output_name.hpp"

namespace vostrel {
namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_upper(std::string_view text, std::string_view upper_case) {
    if (text.size() != upper_case.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (upper(text[i]) != upper_case[i]) {
            return false;
        }
    }
    return true;
}

// A device name, in any case, even with an extension or blanks after it:
// "nul", "Com1.dol", "con .txt" and "lpt\u00b9" all open a device.
bool is_reserved_component(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    for (const std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_upper(stem, name)) {
            return true;
        }
    }
    if (stem.size() < 4 ||
        !(equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT"))) {
        return false;
    }
    const std::string_view digit = stem.substr(3);
    // Windows counts the Latin-1 superscripts one, two and three as digits.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" ||
           digit == "\u00B2" || digit == "\u00B3";
}

// A drive letter, in a narrow or a wide path.
template <typename Char>
bool is_drive_letter(Char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool valid_windows_name(std::string_view utf8) {
    if (utf8.empty() || has_control_character(utf8)) {
        return false;
    }
    const std::size_t prefix = prefix_length(utf8);
    // After \\?\ a slash is no separator but a character no name may hold.
    const bool literal = is_literal_path(utf8);
    const std::string_view after = utf8.substr(prefix);
    std::size_t start = prefix;
    // A drive: its colon is the only one allowed.
    if (after.size() >= 2 && after[1] == ':' && is_drive_letter(after[0])) {
        start += 2;
        if (prefix != 0) {
            // \\?\C: without its root is the volume itself.
            if (after.size() < 3 || (after[2] != '\\' && (literal || after[2] != '/'))) {
                return false;
            }
            ++start;
        }
    } else if (prefix != 0) {
        // \\.\COM1, \\.\pipe\x, \\?\Volume{...}: no path on a drive.
        if (after.size() < 4 || !equals_upper(after.substr(0, 3), "UNC") || after[3] != '\\') {
            return false;
        }
        start += 4;
    }
    std::size_t component_start = start;
    for (std::size_t i = start; i <= utf8.size(); ++i) {
        const bool separator = i < utf8.size() && (utf8[i] == '\\' || (!literal && utf8[i] == '/'));
        if (i < utf8.size() && !separator) {
            const char c = utf8[i];
            if (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*' ||
                c == '/') {
                return false;
            }
            continue;
        }
        const std::string_view component = utf8.substr(component_start, i - component_start);
        component_start = i + 1;
        if (component.empty() || component == "." || component == "..") {
            // Windows resolves neither in a prefixed path the way it does
            // elsewhere: ".." would climb from the drive into the devices.
            if (prefix != 0 && (!component.empty() || i < utf8.size())) {
                return false;
            }
            continue;
        }
        if (component.back() == '.' || component.back() == ' ' ||
            is_reserved_component(component)) {
            return false;
        }
    }
    return true;
}

absolute_parts parts_to_make_absolute(std::wstring_view path) {
    std::size_t name_start = prefix_length(path);
    for (std::size_t i = name_start; i < path.size(); ++i) {
        if (path[i] == L'\\' || path[i] == L'/' ||
            (path[i] == L':' && i == name_start + 1 && is_drive_letter(path[name_start]))) {
            name_start = i + 1;
        }
    }
    const std::wstring_view name = path.substr(name_start);
    // "." and ".." are folders, and a name of dots and blanks only is one
    // that Windows reads in a way of its own: no device either way.
    if (name.find_first_not_of(L". ") == std::wstring_view::npos) {
        return {std::wstring(path), {}};
    }
    const std::wstring_view folder = path.substr(0, name_start);
    return {folder.empty() ? std::wstring(L".") : std::wstring(folder),
            std::wstring(name_as_windows_reads(name))};
}

std::wstring joined_path(std::wstring_view absolute_folder, std::wstring_view name) {
    std::wstring path(absolute_folder);
    if (!name.empty() && !path.empty() && path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    path += name;
    return path;
}

std::wstring extended_length_path(const std::wstring& absolute) {
    // Already extended, or a device such as \\.\pipe\x: not a file path.
    if (absolute.compare(0, 4, L"\\\\?\\") == 0 || absolute.compare(0, 4, L"\\\\.\\") == 0) {
        return absolute;
    }
    std::wstring path = absolute;
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    std::wstring root;
    std::size_t rest = 0;
    const bool drive =
        path.size() >= 3 && path[1] == L':' && path[2] == L'\\' && is_drive_letter(path[0]);
    if (drive) {
        root = L"\\\\?\\" + path.substr(0, 2);
        rest = 3;
    } else if (path.compare(0, 2, L"\\\\") == 0 && path.size() > 2 && path[2] != L'\\') {
        // \\server\share: both stay as the root, which ".." cannot climb.
        const std::size_t server_end = path.find(L'\\', 2);
        if (server_end == std::wstring::npos) {
            return absolute;
        }
        std::size_t share_end = path.find(L'\\', server_end + 1);
        if (share_end == std::wstring::npos) {
            share_end = path.size();
        }
        root = L"\\\\?\\UNC\\" + path.substr(2, share_end - 2);
        rest = share_end + 1;
    } else {
        return absolute;
    }
    std::vector<std::wstring> parts;
    while (rest < path.size()) {
        std::size_t end = path.find(L'\\', rest);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        std::wstring part = path.substr(rest, end - rest);
        rest = end + 1;
        if (part.empty() || part == L".") {
            continue;
        }
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::wstring result = root;
    for (const std::wstring& part : parts) {
        result += L'\\';
        result += part;
    }
    if (parts.empty()) {
        result += L'\\';
    }
    return result;
}

}  // namespace vostrel
