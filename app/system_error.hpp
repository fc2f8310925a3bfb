#pragma once

// What the system said when a call failed: the code taken right at the
// failing call, carried with the failure, and made text only when the
// reason line is printed.

#include <string>
#include <string_view>

namespace vostrel {

struct system_error_code {
    // errno on POSIX, GetLastError() on Windows; 0 when the failure came
    // with no error from the system (a write that made no progress, a
    // refusal of the tool's own).
    unsigned long value = 0;

    bool reported() const { return value != 0; }
};

// The error the last failed call left: errno, or GetLastError(). Taken
// before anything else is called, which may change it.
system_error_code last_system_error();

// The system's message for `error`, in UTF-8, as the end of a line: what
// strerror or FormatMessageW says, without its line break and period.
std::string system_message(system_error_code error);

// A system message without what ends it: trailing line breaks and blanks,
// then one final period. Windows ends its messages with ".\r\n".
inline std::string_view without_message_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace vostrel
