#pragma once

// UTF-8 inside the tool, UTF-16 at the Windows API.

#include <windows.h>

#include <string>
#include <string_view>

namespace vostrel {

inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

// A name from the Windows API as the portable text rules take it: wchar_t
// is UTF-16 there.
inline std::u16string utf16_of(std::wstring_view wide) {
    return {wide.begin(), wide.end()};
}

}  // namespace vostrel
