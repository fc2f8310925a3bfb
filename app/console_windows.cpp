#include <windows.h>

#include <string>

#include "app/console.hpp"
#include "app/windows_text.hpp"

namespace vostrel {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != 0;
}

bool is_space(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// Characters from standard input, one at a time: UTF-16 from a console,
// UTF-8 bytes from a pipe or a file (decoded when the word is complete).
class input_reader {
public:
    input_reader() : handle_(::GetStdHandle(STD_INPUT_HANDLE)), console_(is_console(handle_)) {}

    // The next character, or -1 at end of input.
    int next() {
        if (position_ == filled_ && !fill()) {
            return -1;
        }
        return console_ ? static_cast<int>(wide_[position_++])
                        : static_cast<int>(static_cast<unsigned char>(bytes_[position_++]));
    }
    bool console() const { return console_; }

private:
    bool fill() {
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
            return false;
        }
        DWORD got = 0;
        position_ = 0;
        filled_ = 0;
        if (console_) {
            // Console input comes a line at a time; Ctrl-Z at the start of
            // a line is how a console user ends input.
            if (::ReadConsoleW(handle_, wide_, 256, &got, nullptr) == 0 || got == 0 ||
                wide_[0] == 0x1A) {
                return false;
            }
        } else if (::ReadFile(handle_, bytes_, sizeof bytes_, &got, nullptr) == 0 || got == 0) {
            return false;
        }
        filled_ = got;
        return true;
    }

    HANDLE handle_;
    bool console_;
    wchar_t wide_[256] = {};
    char bytes_[256] = {};
    DWORD position_ = 0;
    DWORD filled_ = 0;
};

}  // namespace

void print_line(const std::string& text) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (is_console(out)) {
        // The console shows any character this way, whatever its code page.
        const std::wstring wide = widen(text) + L"\r\n";
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        const std::string line = text + "\r\n";
        ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

name_reply read_output_name() {
    input_reader input;
    int c = input.next();
    while (c != -1 && is_space(static_cast<wchar_t>(c))) {
        c = input.next();
    }
    std::wstring wide;
    std::string bytes;
    std::size_t length = 0;
    while (c != -1 && !is_space(static_cast<wchar_t>(c))) {
        // Counted in characters, as a user would count them, not in the
        // bytes of their UTF-8 form.
        if (input.console() || (c & 0xC0) != 0x80) {
            if (length == output_name_max_length) {
                return {name_status::too_long, {}};
            }
            ++length;
        }
        if (input.console()) {
            wide.push_back(static_cast<wchar_t>(c));
        } else {
            bytes.push_back(static_cast<char>(c));
        }
        c = input.next();
    }
    if (input.console()) {
        bytes = narrow(wide);
    }
    if (bytes.empty()) {
        return {name_status::none, {}};
    }
    return {name_status::ok, bytes};
}

}  // namespace vostrel
