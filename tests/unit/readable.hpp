#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vostrel {

// Bytes as a test name can show them: printable ASCII as is, the rest as
// \xNN, so that a table's cases get names that say what they test. A
// backslash is \x5C too: CMake's test discovery reads one at the end of a
// name as escaping the separator after it, which merges the tests that
// follow into one.
inline std::string readable(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        }
    }
    return shown;
}

}  // namespace vostrel
