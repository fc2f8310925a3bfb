#include "app/windows_paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/readable.hpp"

namespace vostrel {
namespace {

struct name_case {
    const char* name;
    bool valid;
};

// Readable test names: the case's input, not its bytes in memory.
void PrintTo(const name_case& c, std::ostream* os) {
    *os << readable(c.name);
}

class WindowsNames : public ::testing::TestWithParam<name_case> {};

TEST_P(WindowsNames, FollowMicrosoftsRules) {
    EXPECT_EQ(valid_windows_name(GetParam().name), GetParam().valid) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNames,
    ::testing::Values(name_case{"game.dol", true}, name_case{"C:\\dols\\x.dol", true},
                      name_case{"c:x.dol", true}, name_case{"..\\out\\x.dol", true},
                      name_case{".\\x.dol", true}, name_case{"\\\\server\\share\\x.dol", true},
                      name_case{"d/e.dol", true}, name_case{"com10.dol", true},
                      name_case{"console.dol", true}, name_case{"nul-and-more", true},
                      name_case{"CO.dol", true}, name_case{"Pok\xC3\xA9mon.dol", true},
                      // A drive colon is allowed only as the second character.
                      name_case{"x.dol:hidden", false}, name_case{"C:\\a:b", false},
                      name_case{"1:x", false}, name_case{"trail.", false},
                      name_case{"trail ", false}, name_case{"a.\\b", false},
                      name_case{"a \\b", false}, name_case{"<", false}, name_case{"a>b", false},
                      name_case{"a\"b", false}, name_case{"a|b", false}, name_case{"a?b", false},
                      name_case{"a*b", false}, name_case{"NUL", false}, name_case{"nul.dol", false},
                      name_case{"out\\Con.tar.gz", false}, name_case{"con .txt", false},
                      name_case{"COM0", false}, name_case{"com9.x", false},
                      name_case{"LPT\xC2\xB9", false}, name_case{"lpt\xC2\xB3.dol", false},
                      name_case{"CONIN$", false}, name_case{"conout$.x", false},
                      name_case{"AUX", false}, name_case{"prn.dol", false},
                      name_case{"a\x01"
                                "b",
                                false},
                      name_case{"a\x7F", false}, name_case{"", false}));

struct path_case {
    const wchar_t* absolute;
    const wchar_t* extended;
};

void PrintTo(const path_case& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::wstring(c.absolute));
}

class LongPaths : public ::testing::TestWithParam<path_case> {};

TEST_P(LongPaths, TakeTheExtendedForm) {
    EXPECT_EQ(extended_length_path(GetParam().absolute), GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LongPaths,
    ::testing::Values(path_case{L"C:\\dols\\x.dol", L"\\\\?\\C:\\dols\\x.dol"},
                      path_case{L"c:/dols/x.dol", L"\\\\?\\c:\\dols\\x.dol"},
                      path_case{L"C:\\a\\.\\b\\..\\x.dol", L"\\\\?\\C:\\a\\x.dol"},
                      path_case{L"C:\\..\\x.dol", L"\\\\?\\C:\\x.dol"},
                      path_case{L"C:\\a\\\\b\\", L"\\\\?\\C:\\a\\b"},
                      path_case{L"C:\\", L"\\\\?\\C:\\"},
                      path_case{L"\\\\server\\share\\dir\\x.dol",
                                L"\\\\?\\UNC\\server\\share\\dir\\x.dol"},
                      path_case{L"//server/share/../x.dol", L"\\\\?\\UNC\\server\\share\\x.dol"},
                      path_case{L"\\\\?\\C:\\already\\.\\x", L"\\\\?\\C:\\already\\.\\x"},
                      path_case{L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
                      path_case{L"relative\\x.dol", L"relative\\x.dol"}));

}  // namespace
}  // namespace vostrel
