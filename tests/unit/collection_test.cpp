#include "rules/collection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vostrel {
namespace {

// The string type is wide on Windows and narrow on POSIX, so the tables can stay plain literals on
// both.
std::filesystem::path::string_type native(const char* text) {
    return std::filesystem::path(text).native();
}

TEST(DolNames, ReplaceTheLastExtensionInEitherPathStyle) {
    struct {
        const char* rom;
        const char* posix;
        const char* windows;
    } const cases[] = {
        {"Sonic The Hedgehog (USA, Europe).sms", "Sonic The Hedgehog (USA, Europe).dol",
         "Sonic The Hedgehog (USA, Europe).dol"},
        {"roms/Dr. Robotnik's Mean Bean Machine (USA, Europe).gg",
         "Dr. Robotnik's Mean Bean Machine (USA, Europe).dol",
         "Dr. Robotnik's Mean Bean Machine (USA, Europe).dol"},
        {"game.sms.bak", "game.sms.dol", "game.sms.dol"},
        {"noext", "noext.dol", "noext.dol"},
        {".hidden", ".hidden.dol", ".hidden.dol"},
        {"game.", "game.dol", "game.dol"},
        {"game.DOL", "game.dol", "game.dol"},
        {"a.b/c", "c.dol", "c.dol"},
        // A backslash and a drive's colon are part of a POSIX name.
        {"roms\\x.gg", "roms\\x.dol", "x.dol"},
        {"C:x.gg", "C:x.dol", "x.dol"},
        {"C:\\roms\\Sonic.sms", "C:\\roms\\Sonic.dol", "Sonic.dol"},
        {"roms\\.hidden", "roms\\.dol", ".hidden.dol"},
        {"\\\\server\\share\\a.b\\game", "\\\\server\\share\\a.dol", "game.dol"},
        // Only the second character's colon is a drive's.
        {"ab:c.gg", "ab:c.dol", "ab:c.dol"},
        // An archive's DOL is named after the archive, without the ROM's
        // extension before its own.
        {"Sonic Chaos (USA, Europe).zip", "Sonic Chaos (USA, Europe).dol",
         "Sonic Chaos (USA, Europe).dol"},
        {"roms/Sonic.sms.gz", "Sonic.dol", "Sonic.dol"},
        {"roms/Sonic.sms.zip", "Sonic.dol", "Sonic.dol"},
        {"Sonic.GG.GZ", "Sonic.dol", "Sonic.dol"},
        {"Sonic.GG.ZIP", "Sonic.dol", "Sonic.dol"},
        {"Sonic.gz", "Sonic.dol", "Sonic.dol"},
        {".sms.gz", ".sms.dol", ".sms.dol"},
        {".gg.zip", ".gg.dol", ".gg.dol"},
        // Only a ROM's extension goes with the .gz or the .zip.
        {"Dr. Robotnik.gz", "Dr. Robotnik.dol", "Dr. Robotnik.dol"},
        {"Dr. Robotnik.zip", "Dr. Robotnik.dol", "Dr. Robotnik.dol"},
        {"Sonic 3 (v1.1).gz", "Sonic 3 (v1.1).dol", "Sonic 3 (v1.1).dol"},
        {"Game.bin.gz", "Game.bin.dol", "Game.bin.dol"},
        {"Game.bin.zip", "Game.bin.dol", "Game.bin.dol"},
        {"Game.Sg.gz", "Game.dol", "Game.dol"},
        {"Game.sG.Zip", "Game.dol", "Game.dol"},
        {"Sonic.sms.tgz", "Sonic.sms.dol", "Sonic.sms.dol"},
        {"Sonic.sms.zipx", "Sonic.sms.dol", "Sonic.sms.dol"},
        {"Sonic.sms.7z", "Sonic.sms.dol", "Sonic.sms.dol"},
        // Windows reads a name without the dots and blanks at its end, but
        // in a \\?\ path takes it as it is.
        {"Sonic.sms.", "Sonic.sms.dol", "Sonic.dol"},
        {"roms\\Sonic.sms . ", "roms\\Sonic.sms .dol", "Sonic.dol"},
        {"Sonic.sms.gz..", "Sonic.sms.gz..dol", "Sonic.dol"},
        {"Sonic.gg.zip ", "Sonic.gg.dol", "Sonic.dol"},
        {"\\\\?\\Z:\\Sonic.sms.", "\\\\?\\Z:\\Sonic.sms.dol", "Sonic.sms.dol"},
        {"\\\\.\\Z:\\Sonic.sms.", "\\\\.\\Z:\\Sonic.sms.dol", "Sonic.dol"},
        {"...", "...dol", "...dol"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dol_name_for(native(c.rom), false), std::filesystem::path(c.posix)) << c.rom;
        EXPECT_EQ(dol_name_for(native(c.rom), true), std::filesystem::path(c.windows)) << c.rom;
    }
}

// A split part needs .z and two digits, so .z01 is one while .z1 and .zz1 are not. Under Windows
// rules the dots and blanks at the end go first: "Game.zip. " is a ZIP there and has no known
// extension under POSIX rules.
TEST(ArchiveNames, SayWhatAFileIsInAnyCase) {
    struct {
        const char* rom;
        archive_name posix;
        archive_name windows;
    } const cases[] = {
        {"Sonic Chaos (USA, Europe).zip", archive_name::zip, archive_name::zip},
        {"roms/GAME.ZIP", archive_name::zip, archive_name::zip},
        {"Game.sms.gz", archive_name::gzip, archive_name::gzip},
        {"Game.GZ", archive_name::gzip, archive_name::gzip},
        {"Game.z01", archive_name::split_part, archive_name::split_part},
        {"Game.Z99", archive_name::split_part, archive_name::split_part},
        {"Game.sms", archive_name::none, archive_name::none},
        {"Game.zipx", archive_name::none, archive_name::none},
        {"Game.tgz", archive_name::none, archive_name::none},
        {"Game.z1", archive_name::none, archive_name::none},
        {"Game.zz1", archive_name::none, archive_name::none},
        // A name whose only dot is its first has no extension.
        {".zip", archive_name::none, archive_name::none},
        {"zip", archive_name::none, archive_name::none},
        // The extension is the file name's, not a folder's.
        {"a.zip/Game.sms", archive_name::none, archive_name::none},
        {"Game.zip. ", archive_name::none, archive_name::zip},
        {"\\\\?\\Z:\\Game.zip.", archive_name::none, archive_name::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(archive_named(native(c.rom), false), c.posix) << c.rom;
        EXPECT_EQ(archive_named(native(c.rom), true), c.windows) << c.rom;
    }
}

TEST(DolNames, GoIntoTheFolderWithOneSeparator) {
    struct {
        const char* folder;
        bool windows;
        const char* path;
    } const cases[] = {
        {"dols", false, "dols/a.dol"},
        {"dols/", false, "dols/a.dol"},
        {"/", false, "/a.dol"},
        // "a.dol" alone would lose the folder's meaning: "./a.dol" is the same file.
        {".", false, "./a.dol"},
        {"dols\\", false, "dols\\/a.dol"},
        {"dols", true, "dols\\a.dol"},
        {"dols/", true, "dols/a.dol"},
        {"dols\\", true, "dols\\a.dol"},
        {"C:\\", true, "C:\\a.dol"},
        {".", true, ".\\a.dol"},
        // A drive alone is its current folder, which a backslash would
        // make its root.
        {"Z:", true, "Z:a.dol"},
        {"z:", true, "z:a.dol"},
        {"Z:", false, "Z:/a.dol"},
        {"\\\\?\\Z:\\dols", true, "\\\\?\\Z:\\dols\\a.dol"},
        // The separator the folder was written with, the last one in it.
        {"C:/Out/fs", true, "C:/Out/fs/a.dol"},
        {"C:\\Out/fs", true, "C:\\Out/fs/a.dol"},
        {"C:/Out\\fs", true, "C:/Out\\fs\\a.dol"},
        {"Z:fs/new", true, "Z:fs/new/a.dol"},
        {"//server/share", true, "//server/share/a.dol"},
        // After \\?\ a slash is no separator but part of a name.
        {"\\\\?\\Z:\\a/b", true, "\\\\?\\Z:\\a/b\\a.dol"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_in_folder(native(c.folder), native("a.dol"), c.windows).native(),
                  native(c.path))
            << c.folder << (c.windows ? " on Windows" : "");
    }
}

TEST(Wildcards, OnlyTheLastComponentIsAPattern) {
    struct {
        const char* argument;
        // Keeps its separator or drive colon, so that folder and pattern joined give back the
        // argument.
        const char* folder;  // null: no wildcard
        const char* pattern;
        bool folder_has_wildcard;
    } const cases[] = {
        {"*.sms", "", "*.sms", false},
        {"roms\\*.gg", "roms\\", "*.gg", false},
        {"roms/game?.sms", "roms/", "game?.sms", false},
        {"C:*.sms", "C:", "*.sms", false},
        {"C:\\roms\\sonic*", "C:\\roms\\", "sonic*", false},
        // A wildcard in a folder's name is left to the listing, which finds nothing.
        {"r*s\\*.gg", "r*s\\", "*.gg", true},
        {"r*s\\game.gg", nullptr, nullptr, false},
        {"game.sms", nullptr, nullptr, false},
        {"", nullptr, nullptr, false},
        // The ? of a \\?\ prefix is none.
        {"\\\\?\\Z:\\roms\\*.sms", "\\\\?\\Z:\\roms\\", "*.sms", false},
        {"\\\\.\\Z:\\roms\\game?.gg", "\\\\.\\Z:\\roms\\", "game?.gg", false},
        {"\\\\?\\Z:*.sms", "\\\\?\\Z:", "*.sms", false},
        {"\\\\?\\Z:\\r?ms\\*.sms", "\\\\?\\Z:\\r?ms\\", "*.sms", true},
        {"\\\\?\\Z:\\roms\\game.sms", nullptr, nullptr, false},
        {"\\\\?\\", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        const std::filesystem::path::string_type argument = native(c.argument);
        const std::optional<wildcard_argument> wildcard = wildcard_in(argument);
        // Has to end the test on a mismatch: a wildcard found where none is expected would
        // otherwise bring the null folder and pattern to native(), which cannot build a path from
        // null.
        ASSERT_EQ(wildcard.has_value(), c.folder != nullptr) << c.argument;
        if (wildcard) {
            EXPECT_EQ(wildcard->folder, native(c.folder)) << c.argument;
            EXPECT_EQ(wildcard->pattern, native(c.pattern)) << c.argument;
            EXPECT_EQ(wildcard->folder_has_wildcard, c.folder_has_wildcard) << c.argument;
        }
    }
}

// Folds A to Z only, by adding 32: 'S' is 83 and becomes 115, 's'. Other characters must be equal
// as they are.
bool ascii_letters_alike(char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
}

TEST(Wildcards, MatchAsCmdDoes) {
    struct wildcard_case {
        std::string_view pattern;
        std::string_view name;
        bool matches;
    };
    const wildcard_case cases[] = {
        {"*.sms", "Sonic & Tails (Japan).sms", true},
        {"*.sms", "game.SMS", true},
        {"*.sms", "game.smsx", false},
        {"*.sms", "game.gg", false},
        {"*.sms", ".sms", true},
        {"sonic*", "Sonic Chaos.gg", true},
        {"*chaos*", "Sonic Chaos (USA, Europe).sms", true},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybzcb", false},
        {"game?.sms", "game1.sms", true},
        {"game?.sms", "game.sms", false},
        {"game?.sms", "game12.sms", false},
        {"*", "anything", true},
        {"*.*", "noext", true},
        {"*.*", "a.b", true},
        {"game.*", "game", true},
        {"game.*", "game.gg", true},
        {"game.*", "gamer", false},
        {"x", "x", true},
        {"x", "xy", false},
        // A dot at the pattern's end matches the end of a name, and the * before
        // it never takes the name's last dot: "*." is the names without one.
        {"*.", "README", true},
        {"*.", "a.sms", false},
        {"*.", "a.b.c", false},
        {"*.", ".hidden", false},
        {"game.", "game", true},
        {"game.", "game.gg", false},
        {"gam?.", "game", true},
        {"gam?.", "game.gg", false},
        {"gam*.", "gamer", true},
        {"gam*.", "game.sms", false},
        {"a.b*.", "a.bcd", true},
        {"*.sms.", "a.sms", true},
        {"*.sms.", "a.sms.gg", false},
        // A * before an inner dot still takes the dots before the last.
        {"*.sms", "a.b.sms", true},
        {"*.b*", "a.b.c", true},
        {"*.*", ".hidden", true},
    };
    for (const wildcard_case& c : cases) {
        EXPECT_EQ(matches_wildcard(c.pattern, c.name, ascii_letters_alike), c.matches)
            << c.pattern << " on " << c.name;
    }
}

}  // namespace
}  // namespace vostrel
