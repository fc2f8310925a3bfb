/*
 * Captures the calling thread's last Windows error and turns such a code into UTF-8 text, empty
 * when Windows has no message for it.
 */
#include "system/system_error.hpp"

#include <windows.h>

#include "system/unique_handle.hpp"

namespace vostrel {
namespace {

struct local_traits {
    using value_type = wchar_t*;
    static wchar_t* invalid() { return nullptr; }
    // LocalFree returns null on success.
    static bool close(wchar_t* text) { return ::LocalFree(text) == nullptr; }
};

}  // namespace

system_error_code last_system_error() {
    // A later API call may overwrite this value, so it has to be read right after the failure.
    return {::GetLastError()};
}

std::string system_message(system_error_code error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the
    // message's address goes.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Owned before the checks, so that every return below frees the buffer.
    const unique_handle<local_traits> owned(text);
    if (length == 0 || text == nullptr) {
        return {};
    }
    const int size = static_cast<int>(length);
    // The first call only measures; with an explicit size, no terminator is counted in `bytes`.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, size, utf8.data(), bytes, nullptr, nullptr);
    return one_line_message(utf8);
}

}  // namespace vostrel
