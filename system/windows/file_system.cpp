#include "system/file_system.hpp"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rules/collection.hpp"
#include "rules/text.hpp"
#include "system/output_check.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/windows/file_system.hpp"
#include "system/windows/text.hpp"

namespace vostrel {

std::optional<std::filesystem::path> long_name_behind(const std::filesystem::path& name) {
    const native_view asked = file_name_of(name.native(), on_windows);
    // "." and ".." are no short names; FindFirstFileW would report them as
    // the folders they lead to.
    if (asked.find_first_not_of(L'.') == native_view::npos) {
        return std::nullopt;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(api_path(name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    ::FindClose(search);
    const std::wstring_view listed(found.cFileName);
    if (equal_ignoring_case(utf16_of(listed), utf16_of(asked))) {
        return std::nullopt;
    }
    return name.parent_path() / std::wstring(listed);
}

bool folder_ignores_case(const std::filesystem::path& /*folder*/) {
    return true;
}

bool lists_exactly(const std::filesystem::path& /*folder*/, native_view /*name*/) {
    return false;
}

// The portable rule, the one FAT and exFAT get on Linux.
bool same_name_ignoring_case(native_view a, native_view b) {
    return equal_ignoring_case(utf16_of(a), utf16_of(b));
}

std::uint64_t name_hash_ignoring_case(native_view name) {
    return std::hash<std::u16string>{}(folded_case(utf16_of(name)));
}

}  // namespace vostrel
