#include "system/wildcards.hpp"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rules/collection.hpp"
#include "rules/text.hpp"
#include "system/paths.hpp"
#include "system/windows/text.hpp"

namespace vostrel {
namespace {

// The files in the wildcard's folder (empty, or ending in a separator or a
// drive's colon) whose names match its pattern, in name order.
std::vector<std::wstring> files_matching(const wildcard_argument& wildcard) {
    std::vector<std::wstring> found;
    // A wildcard in a folder's name is no Windows name: that matches nothing.
    if (wildcard.folder_has_wildcard) {
        return found;
    }
    const std::wstring folder(wildcard.folder);
    const std::wstring pattern(wildcard.pattern);
    // Every entry of the folder, matched here against its long name only:
    // Windows's own matching would also look at 8.3 short names, where
    // "*.sms" takes "game.smsx" (GAME~1.SMS).
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW(api_path(folder + L"*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    // Case is ignored as the same-file rules ignore it: both names folded,
    // then compared unit for unit (a folding keeps a pair a pair).
    const std::u16string folded_pattern = folded_case(utf16_of(pattern));
    do {
        // Hidden and system files are passed over, as dir passes over them:
        // the "._Game.sms" files that macOS leaves on a card among them.
        constexpr DWORD not_listed =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if ((entry.dwFileAttributes & not_listed) != 0) {
            continue;
        }
        const std::u16string folded_name = folded_case(utf16_of(entry.cFileName));
        if (matches_wildcard(std::u16string_view(folded_pattern), std::u16string_view(folded_name),
                             std::equal_to<>())) {
            found.push_back(folder + entry.cFileName);
        }
    } while (::FindNextFileW(search, &entry) != 0);
    ::FindClose(search);
    // Name order as Explorer's "Name" column has it, without its numbers
    // rule: letters in any case alike. All share the folder, so whole paths
    // sort as their names do.
    std::sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
        const int order = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                 static_cast<int>(b.size()), TRUE);
        return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && a < b);
    });
    return found;
}

}  // namespace

std::vector<std::wstring> expand_wildcards(std::vector<std::wstring> arguments) {
    std::vector<std::wstring> roms;
    roms.reserve(arguments.size());
    for (std::wstring& argument : arguments) {
        std::vector<std::wstring> found;
        if (const std::optional<wildcard_argument> wildcard = wildcard_in(argument)) {
            found = files_matching(*wildcard);
        }
        if (found.empty()) {
            roms.push_back(std::move(argument));
        } else {
            std::move(found.begin(), found.end(), std::back_inserter(roms));
        }
    }
    return roms;
}

}  // namespace vostrel
