#include "system/console.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "rules/name_word.hpp"
#include "system/process.hpp"
#include "system/windows/text.hpp"

namespace vostrel {
namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != 0;
}

// A console read returns nothing when Ctrl-C comes, and the handler runs on
// a thread of its own, maybe a little later: wait for it before taking the
// empty read for the end of input.
bool interrupt_came() {
    for (int waited = 0; waited < 50 && interrupt_requested == 0; ++waited) {
        ::Sleep(10);
    }
    return interrupt_requested != 0;
}

// Standard input, one unit at a time: UTF-16 units from a console, bytes
// from a pipe or a file.
class input_reader {
public:
    input_reader() : handle_(::GetStdHandle(STD_INPUT_HANDLE)), console_(is_console(handle_)) {}

    bool console() const { return console_; }

    // From a file, the byte that ended the word is given back, so that the
    // next reader starts right after the word.
    void give_back_last_byte() {
        LARGE_INTEGER back{};
        back.QuadPart = -1;
        if (!console_ && ::GetFileType(handle_) == FILE_TYPE_DISK) {
            (void)::SetFilePointerEx(handle_, back, nullptr, FILE_CURRENT);
        }
    }
    bool interrupted() const { return interrupted_; }

    // The next unit, or -1 at end of input (or on an interrupt).
    int next() {
        if (position_ == filled_ && !fill()) {
            return -1;
        }
        return console_ ? static_cast<int>(wide_[position_++])
                        : static_cast<int>(static_cast<unsigned char>(bytes_[position_++]));
    }

private:
    bool fill() {
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || !begin_blocking_read()) {
            interrupted_ = interrupt_requested != 0;
            return false;
        }
        DWORD got = 0;
        position_ = 0;
        filled_ = 0;
        // A console gives a whole line at once, and only to us; from a pipe
        // or a file one byte at a time, so that what follows the name stays
        // unread for the next program reading the same pipe.
        const BOOL ok = console_ ? ::ReadConsoleW(handle_, wide_, 256, &got, nullptr)
                                 : ::ReadFile(handle_, bytes_, 1, &got, nullptr);
        const DWORD error = ok == 0 ? ::GetLastError() : ERROR_SUCCESS;
        end_blocking_read();
        if (ok == 0 || got == 0) {
            // The end of a pipe or a file is just the end; a console read
            // that brings nothing, or a read cancelled, is Ctrl-C's doing.
            interrupted_ = console_ || error == ERROR_OPERATION_ABORTED ? interrupt_came()
                                                                        : interrupt_requested != 0;
            return false;
        }
        // Ctrl-Z at the start of a line is how a console user ends input.
        if (console_ && wide_[0] == 0x1A) {
            return false;
        }
        filled_ = got;
        return true;
    }

    HANDLE handle_;
    bool console_;
    bool interrupted_ = false;
    wchar_t wide_[256] = {};
    char bytes_[1] = {};
    DWORD position_ = 0;
    DWORD filled_ = 0;
};

// Bytes that are not UTF-8 are what cmd's echo writes into a pipe: the
// console's code page.
std::optional<std::u16string> console_code_page_text(std::string_view bytes) {
    UINT code_page = ::GetConsoleCP();
    if (code_page == 0) {
        code_page = ::GetOEMCP();
    }
    const int size = static_cast<int>(bytes.size());
    const int length =
        ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
    return std::u16string(wide.begin(), wide.end());
}

name_reply read_name(input_reader& input) {
    const auto next = [&input] { return input.next(); };
    if (input.console()) {
        return read_utf16_name(next);
    }
    const bytes_name read = read_name_from_bytes(next, console_code_page_text);
    if (read.took_blank) {
        input.give_back_last_byte();
    }
    return read.reply;
}

}  // namespace

namespace {
DWORD lines = STD_OUTPUT_HANDLE;
}  // namespace

bool print_line(std::string_view text) {
    HANDLE out = ::GetStdHandle(lines);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A line is short: it is put together on the stack, so that even a run
    // out of memory can still say so.
    constexpr std::size_t room = 1024;
    DWORD written = 0;
    const int size = static_cast<int>(text.size());
    if (is_console(out)) {
        // The console shows any character this way, whatever its code page.
        wchar_t line[room];
        const int length = text.size() < room - 2 ? ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                                          size, line, room - 2)
                                                  : 0;
        if (length > 0 || text.empty()) {
            line[length] = L'\r';
            line[length + 1] = L'\n';
            return ::WriteConsoleW(out, line, static_cast<DWORD>(length) + 2, &written, nullptr) !=
                   0;
        }
        const std::wstring wide = widen(std::string(text)) + L"\r\n";
        return ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written,
                               nullptr) != 0;
    }
    if (text.size() < room - 2) {
        char line[room];
        text.copy(line, text.size());
        line[text.size()] = '\r';
        line[text.size() + 1] = '\n';
        const auto length = static_cast<DWORD>(text.size() + 2);
        return ::WriteFile(out, line, length, &written, nullptr) != 0 && written == length;
    }
    const std::string line = std::string(text) + "\r\n";
    const auto length = static_cast<DWORD>(line.size());
    return ::WriteFile(out, line.data(), length, &written, nullptr) != 0 && written == length;
}

void print_lines_to_standard_error() {
    lines = STD_ERROR_HANDLE;
}

name_reply read_output_name() {
    input_reader input;
    name_reply reply = read_name(input);
    // However far the word got, an interrupt while reading it wins.
    if (input.interrupted() || interrupt_requested != 0) {
        return {name_status::interrupted, {}};
    }
    return reply;
}

void pause_if_own_console(std::string_view line) {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(in) || !is_console(::GetStdHandle(STD_OUTPUT_HANDLE))) {
        return;
    }
    DWORD processes[2] = {};
    // Only this process on the console: nothing will show the lines once
    // it exits. From cmd, PowerShell or a terminal the count is 2 or more.
    if (::GetConsoleProcessList(processes, 2) != 1) {
        return;
    }
    // Keys pressed before the line shows were not meant for it; an Enter
    // pressed once it shows must not be lost, so the flush comes first.
    ::FlushConsoleInputBuffer(in);
    print_line(line);
    // Enter ends the wait, as do the end of input and Ctrl-C.
    input_reader input;
    for (int c = input.next(); c != -1; c = input.next()) {
        if (c == L'\r' || c == L'\n') {
            return;
        }
    }
}

}  // namespace vostrel
