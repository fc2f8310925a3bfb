#pragma once

// What the system said when a call failed: the code taken right at the
// failing call, carried with the failure, and made text only when the
// reason line is printed.

#include <cstddef>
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

// What came of a step that may fail: done, or not, and then what the
// system said (none when the tool's own rule refused it).
struct step_outcome {
    bool done = false;
    system_error_code error;
};

// The error the last failed call left: errno, or GetLastError(). Taken
// before anything else is called, which may change it.
system_error_code last_system_error();

// For a series of steps, each of which may fail: `done` is one step's
// outcome, taken before anything after it can change errno or the last
// error; the first step that fails leaves its reason in `error`.
inline bool keeping_first_error(bool done, system_error_code& error) {
    if (!done && !error.reported()) {
        error = last_system_error();
    }
    return done;
}

// The system's message for `error`, in UTF-8, as the end of a line: what
// strerror or FormatMessageW says, without its line break and period.
std::string system_message(system_error_code error);

// A system message as the end of one line: without its trailing line
// breaks and blanks, then one final period (Windows ends its messages with
// ".\r\n"), and with each line break left inside made one blank, so that
// the reason stays one line.
inline std::string one_line_message(std::string_view text) {
    const auto is_break = [](char c) { return c == '\r' || c == '\n'; };
    while (!text.empty() && (is_break(text.back()) || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_break(text[i])) {
            line += text[i];
        } else if (i == 0 || !is_break(text[i - 1])) {
            line += ' ';
        }
    }
    return line;
}

}  // namespace vostrel
