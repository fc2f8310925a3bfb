/*
 * Converts strings both ways through the Windows API, calling it twice: without a buffer to learn
 * the length, then to fill a string of exactly that length.
 */
#pragma once

// UTF-8 inside the tool, UTF-16 at the Windows API.

#include <windows.h>

#include <string>

namespace vostrel {

inline std::wstring widen(const std::string& utf8) {
    // The API treats a length of zero as an error, so empty text is answered before the call.
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

inline std::string narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    // With an explicit size instead of -1, no terminator is counted or written into the result.
    const int size = static_cast<int>(wide.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace vostrel
