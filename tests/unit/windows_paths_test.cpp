#include "rules/windows_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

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

// Two tables run through this fixture, ordinary names and prefixed paths. Their instantiation
// names must differ, since they tell the two sets of tests apart.
class WindowsNames : public ::testing::TestWithParam<name_case> {};

TEST_P(WindowsNames, FollowMicrosoftsRules) {
    EXPECT_EQ(valid_windows_name(GetParam().name), GetParam().valid) << GetParam().name;
}

// A device name is matched against the part before the first dot, in either case and without
// blanks at its end: Con.tar.gz and con .txt are refused, com10.dol and console.dol pass. The
// bytes C2 B9 and C2 B3 are superscript one and three, which count as digits after LPT. The
// literal with \x01 is in two pieces because a b right behind it would be read as a hex digit,
// giving \x1B.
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

// \\?\ and \\.\ paths: a drive's root or UNC\ after the prefix, nothing
// that names a device, a pipe or a volume, and no component that Windows
// would not resolve there as it does elsewhere.
INSTANTIATE_TEST_SUITE_P(
    PrefixedPaths, WindowsNames,
    ::testing::Values(name_case{"\\\\?\\Z:\\dols\\q.dol", true},
                      name_case{"\\\\.\\Z:\\dols\\q.dol", true}, name_case{"\\\\?\\c:\\", true},
                      name_case{"\\\\.\\C:\\x\\", true}, name_case{"\\\\.\\C:/dols/q.dol", true},
                      name_case{"\\\\?\\UNC\\server\\share\\q.dol", true},
                      name_case{"\\\\.\\unc\\server\\share\\q.dol", true},
                      // Devices, pipes and volumes.
                      name_case{"\\\\.\\COM1", false}, name_case{"\\\\.\\pipe\\x", false},
                      name_case{"\\\\?\\Volume{0}\\q.dol", false}, name_case{"\\\\.\\C:", false},
                      name_case{"\\\\?\\C:x.dol", false}, name_case{"\\\\?\\", false},
                      name_case{"\\\\?\\UNC", false}, name_case{"\\\\?\\UNC\\\\share", false},
                      // ".." would climb from the drive into the devices.
                      name_case{"\\\\.\\C:\\..\\COM1", false},
                      name_case{"\\\\?\\C:\\.\\q.dol", false},
                      name_case{"\\\\?\\C:\\a\\\\q.dol", false},
                      // After \\?\ a slash is a character of the name.
                      name_case{"\\\\?\\C:\\dols/q.dol", false},
                      // The naming rules hold in every component.
                      name_case{"\\\\?\\C:\\nul.dol", false},
                      name_case{"\\\\.\\C:\\CON\\q.dol", false},
                      name_case{"\\\\?\\C:\\q.dol.", false}, name_case{"\\\\?\\C:\\q?.dol", false},
                      name_case{"\\\\?\\C:\\a:b", false}, name_case{"\\\\?\\C:\\a\x01", false},
                      // Not a prefix: a UNC server named "?" is no Windows name.
                      name_case{"\\\\?x\\C:\\q.dol", false}, name_case{"//?/C:/q.dol", false}));

struct parts_case {
    const wchar_t* path;
    // Keeps its separator or drive colon as typed: roms/COM1 gives roms/ and Z:aux.gg gives Z:. A
    // bare name gives a single dot.
    const wchar_t* folder;
    // Empty when nothing is left as a file name; folder then holds the path unchanged.
    const wchar_t* name;
};

// The copy into a std::wstring makes GoogleTest print the text; a bare pointer would be printed
// with its address, which can change from run to run.
void PrintTo(const parts_case& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::wstring(c.path));
}

class AbsoluteParts : public ::testing::TestWithParam<parts_case> {};

// GetFullPathNameW sees the folder only, so that a file named as a device
// stays a file; the name comes as Windows reads it.
TEST_P(AbsoluteParts, KeepTheNameFromGetFullPathName) {
    // In "roms\Sonic.sms . " the last component loses the dot and blanks at its end and leaves
    // Sonic.sms. In "a\. ." the same dropping leaves nothing, so there is no name.
    const absolute_parts parts = parts_to_make_absolute(GetParam().path);
    EXPECT_EQ(parts.folder, GetParam().folder);
    EXPECT_EQ(parts.name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AbsoluteParts,
    ::testing::Values(parts_case{L"nul.sms", L".", L"nul.sms"},
                      parts_case{L"roms\\CON.sms", L"roms\\", L"CON.sms"},
                      parts_case{L"roms/COM1", L"roms/", L"COM1"},
                      parts_case{L"Z:aux.gg", L"Z:", L"aux.gg"},
                      parts_case{L"Z:\\roms\\nul", L"Z:\\roms\\", L"nul"},
                      parts_case{L"\\\\server\\share\\nul.sms", L"\\\\server\\share\\", L"nul.sms"},
                      parts_case{L"\\\\.\\Z:\\roms\\nul.sms", L"\\\\.\\Z:\\roms\\", L"nul.sms"},
                      parts_case{L"\\\\.\\COM1", L"\\\\.\\", L"COM1"},
                      // Windows drops the dots and blanks at a name's end.
                      parts_case{L"Sonic.sms.", L".", L"Sonic.sms"},
                      parts_case{L"roms\\Sonic.sms . ", L"roms\\", L"Sonic.sms"},
                      // No file name at the end: the path goes whole.
                      parts_case{L"roms\\", L"roms\\", L""}, parts_case{L"..", L"..", L""},
                      parts_case{L"roms\\.", L"roms\\.", L""},
                      parts_case{L"a\\. .", L"a\\. .", L""}, parts_case{L"Z:", L"Z:", L""}));

// A plain TEST may share the fixture's name because the parameterized tests are registered as
// Paths/AbsoluteParts.
TEST(AbsoluteParts, JoinWithOneBackslash) {
    EXPECT_EQ(joined_path(L"Z:\\roms", L"nul.sms"), L"Z:\\roms\\nul.sms");
    // A drive's root already ends in a backslash, so none is added.
    EXPECT_EQ(joined_path(L"Z:\\", L"nul.sms"), L"Z:\\nul.sms");
    EXPECT_EQ(joined_path(L"Z:\\roms\\", L""), L"Z:\\roms\\");
    EXPECT_EQ(joined_path(L"Z:\\roms", L""), L"Z:\\roms");
}

struct path_case {
    const wchar_t* absolute;
    const wchar_t* extended;
};

void PrintTo(const path_case& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::wstring(c.absolute));
}

class LongPaths : public ::testing::TestWithParam<path_case> {};

// Windows does not resolve dots or forward slashes behind \\?\, so that must be done as the prefix
// goes on. C:\a\.\b\..\x.dol loses the single dot, then b with the .. after it, and ends as
// \\?\C:\a\x.dol. A .. does not climb above the root, which for //server/share/../x.dol is the
// share.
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

TEST(QuotedFolders, AreWrittenAsTheyWereMeant) {
    struct {
        const wchar_t* folder;
        const wchar_t* meant;  // null: nothing to say
    } const cases[] = {
        // cmd's -d "C:\BS DOLs\" roms\*.sms, as the C runtime splits it.
        {L"C:\\BS DOLs\" roms\\*.sms", L"\"C:\\BS DOLs\""},
        {L"C:\\BS DOLs\"", L"\"C:\\BS DOLs\""},
        {L"dols\"", L"\"dols\""},
        // -d "C:\" is C:", and C: alone would be the drive's current folder.
        {L"C:\"", L"C:\\"},
        // Three backslashes leave one before the quote.
        {L"C:\\DOLs\\\" a.sms", L"\"C:\\DOLs\""},
        {L"C:\\DOLs", nullptr},
        {L"\" a.sms", nullptr},
        {L"\\\"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::wstring> meant = folder_meant(std::wstring_view(c.folder));
        ASSERT_EQ(meant.has_value(), c.meant != nullptr)
            << ::testing::PrintToString(std::wstring(c.folder));
        if (meant) {
            EXPECT_EQ(*meant, c.meant) << ::testing::PrintToString(std::wstring(c.folder));
        }
    }
}

}  // namespace
}  // namespace vostrel
