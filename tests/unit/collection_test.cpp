#include "app/collection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vostrel {
namespace {

TEST(DolNames, ReplaceTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"Sonic The Hedgehog (USA, Europe).sms", "Sonic The Hedgehog (USA, Europe).dol"},
        {"roms/Dr. Robotnik's Mean Bean Machine (USA, Europe).gg",
         "Dr. Robotnik's Mean Bean Machine (USA, Europe).dol"},
        {"game.sms.bak", "game.sms.dol"},
        {"noext", "noext.dol"},
        {".hidden", ".hidden.dol"},
        {"game.", "game.dol"},
        {"game.DOL", "game.dol"},
        {"a.b/c", "c.dol"},
    };
    for (const auto& [rom, dol] : cases) {
        EXPECT_EQ(dol_name_for(std::filesystem::path(rom).native()), std::filesystem::path(dol))
            << rom;
    }
}

TEST(DolNames, TakeThePlatformsFileName) {
    const bool windows = std::filesystem::path::preferred_separator == '\\';
    EXPECT_EQ(dol_name_for(std::filesystem::path("roms\\x.gg").native()),
              std::filesystem::path(windows ? "x.dol" : "roms\\x.dol"));
    EXPECT_EQ(dol_name_for(std::filesystem::path("C:x.gg").native()),
              std::filesystem::path(windows ? "x.dol" : "C:x.dol"));
}

TEST(DolNames, GoIntoTheFolderWithOneSeparator) {
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_EQ(path_in_folder("dols", "a.dol"), std::filesystem::path("dols" + separator + "a.dol"));
    EXPECT_EQ(path_in_folder("dols/", "a.dol"), std::filesystem::path("dols/a.dol"));
    EXPECT_EQ(path_in_folder("/", "a.dol"), std::filesystem::path("/a.dol"));
    // "a.dol" alone would lose the folder's meaning: "./a.dol" is the same file.
    EXPECT_EQ(path_in_folder(".", "a.dol"), std::filesystem::path("." + separator + "a.dol"));
}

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
    };
    for (const wildcard_case& c : cases) {
        EXPECT_EQ(matches_wildcard(c.pattern, c.name, ascii_letters_alike), c.matches)
            << c.pattern << " on " << c.name;
    }
}

}  // namespace
}  // namespace vostrel
