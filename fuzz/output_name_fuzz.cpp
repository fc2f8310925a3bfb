// libFuzzer target: the rules for output names and Windows paths against
// a model of Microsoft's naming rules written out here on its own, and
// the extended-length form of a path against what it must be.
//
// Input: the name, as UTF-8 or any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "rules/output_name.hpp"
#include "rules/windows_paths.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// C0, DEL, and C1 as UTF-8: 0xC2 followed by 0x80 to 0x9F.
bool has_control(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        if (c == 0xC2 && i + 1 < name.size() &&
            (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80) {
            return true;
        }
    }
    return false;
}

// Every name that opens a device, in capitals.
const std::set<std::string>& devices() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const std::string stem : {"COM", "LPT"}) {
            for (const std::string digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                            "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
                all.insert(stem + digit);
            }
        }
        return all;
    }();
    return names;
}

bool device(std::string component) {
    // The device is named by what comes before the first dot, blanks after
    // it aside, in any case.
    component = component.substr(0, component.find('.'));
    component.erase(component.find_last_not_of(' ') + 1);
    for (char& c : component) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return devices().count(component) != 0;
}

// The components of `rest`, a path below its root, under the rules every
// component keeps; `prefixed` adds those of a path after \\?\ or \\.\,
// where only the last component may be empty and none is "." or "..".
bool model_components(std::string rest, bool prefixed) {
    if (rest.find_first_of("<>:\"|?*") != std::string::npos) {
        return false;
    }
    rest += '/';
    std::string component;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c != '/' && c != '\\') {
            component += c;
            continue;
        }
        const bool last = i + 1 == rest.size();
        if (prefixed && (component == "." || component == ".." || (component.empty() && !last))) {
            return false;
        }
        if (!component.empty() && component != "." && component != ".." &&
            (component.back() == '.' || component.back() == ' ' || device(component))) {
            return false;
        }
        component.clear();
    }
    return true;
}

bool letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool model_windows_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    if (has_control(name)) {
        return false;
    }
    if (name.substr(0, 4) == "\\\\?\\" || name.substr(0, 4) == "\\\\.\\") {
        // Taken literally after \\?\: a slash is part of a name there.
        const bool literal = name[2] == '?';
        const std::string_view tail = name.substr(4);
        if (literal && tail.find('/') != std::string_view::npos) {
            return false;
        }
        std::string_view rest;
        if (tail.size() >= 3 && letter(tail[0]) && tail[1] == ':' &&
            (tail[2] == '\\' || tail[2] == '/')) {
            rest = tail.substr(3);
        } else if (tail.size() >= 4 && (tail[0] == 'U' || tail[0] == 'u') &&
                   (tail[1] == 'N' || tail[1] == 'n') && (tail[2] == 'C' || tail[2] == 'c') &&
                   tail[3] == '\\') {
            rest = tail.substr(4);
        } else {
            return false;
        }
        return model_components(std::string(rest), true);
    }
    const bool drive = name.size() >= 2 && name[1] == ':' && letter(name[0]);
    return model_components(std::string(name.substr(drive ? 2 : 0)), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);

    check(vostrel::has_control_character(name) == has_control(name));
    check(vostrel::valid_windows_name(name) == model_windows_name(name));

    // As an absolute path (bytes as UTF-16 units, which is all it looks
    // at): the extended form has the prefix and only backslashes, is its
    // own extended form, and below a drive has no "." or ".." left.
    const std::wstring path(name.begin(), name.end());
    const std::wstring extended = vostrel::extended_length_path(path);
    if (extended == path) {
        return 0;
    }
    const std::wstring prefix = L"\\\\?\\";
    check(extended.compare(0, prefix.size(), prefix) == 0);
    check(extended.find(L'/') == std::wstring::npos);
    check(vostrel::extended_length_path(extended) == extended);
    if (path.size() >= 2 && path[1] == L':') {
        const std::wstring below = extended.substr(prefix.size() + 2) + L'\\';
        check(below.find(L"\\.\\") == std::wstring::npos &&
              below.find(L"\\..\\") == std::wstring::npos);
    }
    return 0;
}
