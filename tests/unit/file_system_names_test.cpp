/*
 * Checks the rules that decide whether a file name can be stored on a given file system and what a
 * temporary file beside it may be called. The lookups come first: a mountinfo type name, a
 * volume's first sector and a device's mount are each matched against hand-written samples. Name
 * lengths follow, in UTF-16 units for FAT and in bytes elsewhere, with cases set in pairs on
 * either side of a limit. The temporary stems then have to respect both measures at once. The
 * helpers build inputs whose size can be worked out by hand, and the tests share no state that
 * changes, so they can run in any order.
 */
#include "rules/file_system_names.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "rules/text.hpp"
#include "tests/unit/readable.hpp"

namespace vostrel {
namespace {

// Repeats whole copies, so a character of several bytes is never split: 84 times `cjk` is 252
// bytes but 84 units.
std::string repeated(const std::string& text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// These two characters drive bytes and units apart at different rates, so a count in the wrong
// measure shows up as a wrong result.
const std::string cjk = "\xE5\xAD\x97";           // U+5B57: three bytes, one unit
const std::string game_pad = "\xF0\x9F\x8E\xAE";  // U+1F3AE: four bytes, two units

TEST(FileSystemNames, Utf16LengthCountsUnitsNotBytes) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("game.dol"), 8u);
    EXPECT_EQ(utf16_length("Pok\xC3\xA9mon"), 7u);
    // 251 units and 4 for the extension make 255, though the string holds 757 bytes.
    EXPECT_EQ(utf16_length(repeated(cjk, 251) + ".dol"), 255u);
    // A character beyond U+FFFF takes a surrogate pair, hence 2 + 1.
    EXPECT_EQ(utf16_length(game_pad + "x"), 3u);
}

TEST(FileSystemNames, FatTypesAsMountinfoSpellsThem) {
    for (const char* fat :
         {"vfat", "msdos", "exfat", "fuse.fusefat", "fuse.exfat", "fuseblk.exfat", "fuse.vfat"}) {
        EXPECT_TRUE(fat_file_system_type(fat)) << fat;
    }
    // fuseblk alone is any block device's FUSE driver, NTFS's among them.
    for (const char* other : {"ext4", "fuseblk", "fuse", "fuse.sshfs", "fuseblk.ntfs-3g", "ntfs3",
                              "vfat2", "fuse.", "", "Vfat", "exfat.fuse"}) {
        // The match is on the whole name and its case: a longer name, an empty subtype and a
        // subtype in front of the driver are all refused.
        EXPECT_FALSE(fat_file_system_type(other)) << other;
    }
}

// A volume's first sector: zeros but for `text` at `at` and the signature.
std::string sector_with(std::size_t at, const std::string& text, bool signed_off = true) {
    std::string sector(512, '\0');
    // As many bytes go out as come in, so the sector stays at 512 as long as the text ends inside
    // it. The signature offsets below rely on that size.
    sector.replace(at, text.size(), text);
    if (signed_off) {
        sector[510] = '\x55';
        sector[511] = '\xAA';
    }
    return sector;
}

TEST(FileSystemNames, BootSectorsOfFatAndExfat) {
    EXPECT_TRUE(fat_boot_sector(sector_with(3, "EXFAT   ")));
    EXPECT_TRUE(fat_boot_sector(sector_with(54, "FAT12   ")));
    EXPECT_TRUE(fat_boot_sector(sector_with(54, "FAT16   ")));
    EXPECT_TRUE(fat_boot_sector(sector_with(82, "FAT32   ")));
    EXPECT_FALSE(fat_boot_sector(sector_with(3, "NTFS    ")));
    // The right text at the wrong offset: FAT32 is looked for at 82, while 54 belongs to FAT12 and
    // FAT16.
    EXPECT_FALSE(fat_boot_sector(sector_with(54, "FAT32   ")));
    EXPECT_FALSE(fat_boot_sector(sector_with(3, "EXFAT   ", false)));
    // One byte short of a sector, which also takes off the last byte of the signature.
    EXPECT_FALSE(fat_boot_sector(sector_with(3, "EXFAT   ").substr(0, 511)));
    EXPECT_FALSE(fat_boot_sector(""));
}

// As this machine's kernel lists the two FUSE cards, with a mount point
// and a source that need escapes and a device mounted twice.
const char* const mountinfo =
    "22 1 259:1 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p1 rw\n"
    "50 32 7:0 / /media/card rw,nosuid,nodev,relatime - fuseblk /dev/loop0 "
    "rw,user_id=0,group_id=0,default_permissions,allow_other,blksize=4096\n"
    "51 32 0:44 / /media/my\\040stick rw,nosuid,nodev,relatime shared:7 master:2 - fuse.fusefat "
    "fusefat rw,user_id=0,group_id=0\n"
    "60 32 8:17 / /mnt/a rw - vfat /dev/sdb1 rw\n"
    "61 60 8:17 / /mnt/a rw - exfat /dev/disk\\040one\\134x rw\n"
    "70 32 0:45 / /broken rw\n"
    "71 32 0:46 / /cut rw -";

// The type and source come after the lone dash, and the number of optional fields before it
// varies: none for 7:0, one for 259:1, two for 0:44. Escapes are octal, so \040 in a source reads
// back as a blank and \134 as a backslash.
TEST(FileSystemNames, TheMountOfADevice) {
    struct expected_mount {
        unsigned major;
        unsigned minor;
        const char* fstype;
        const char* source;
    };
    for (const expected_mount& m : {expected_mount{7, 0, "fuseblk", "/dev/loop0"},
                                    expected_mount{0, 44, "fuse.fusefat", "fusefat"},
                                    expected_mount{259, 1, "ext4", "/dev/nvme0n1p1"},
                                    // The later mount is the one on top.
                                    expected_mount{8, 17, "exfat", "/dev/disk one\\x"}}) {
        const std::optional<mount_source> found = mount_of_device(mountinfo, m.major, m.minor);
        // Has to stop the test here, since the next lines dereference the optional.
        ASSERT_TRUE(found) << m.major << ":" << m.minor;
        EXPECT_EQ(found->fstype, m.fstype);
        EXPECT_EQ(found->source, m.source);
    }
    // Unlisted, or a line without its type.
    for (const auto& [major, minor] : {std::pair{7u, 1u}, std::pair{1u, 7u}, std::pair{0u, 4u},
                                       std::pair{0u, 45u}, std::pair{0u, 46u}}) {
        // 0:4 is the start of the listed 0:44, so numbers must match to their end. 0:45 has no
        // dash, and 0:46 has nothing after its dash.
        EXPECT_FALSE(mount_of_device(mountinfo, major, minor)) << major << ":" << minor;
    }
    EXPECT_FALSE(mount_of_device("", 7, 0));
}

// A long name as its first bytes and its length, so that the test's name
// stays readable.
std::string shown(const std::string& name) {
    // Twelve divides by 2, 3 and 4, so the cut falls between characters for the names repeated
    // here. Names up to 24 bytes are shown whole.
    constexpr std::size_t head = 12;
    return name.size() <= 2 * head
               ? readable(name)
               : readable(name.substr(0, head)) + "_" + std::to_string(name.size()) + "_bytes";
}

struct fit_case {
    std::string leaf;
    bool fat;
    name_fit fit;
};

// GoogleTest finds this by the argument's namespace, so it must stay in the one that holds
// `fit_case`.
void PrintTo(const fit_case& c, std::ostream* os) {
    *os << shown(c.leaf) << (c.fat ? " on FAT" : " elsewhere");
}

class NameFits : public ::testing::TestWithParam<fit_case> {};

TEST_P(NameFits, AsTheFileSystemHoldsIt) {
    EXPECT_EQ(fit_of_name(GetParam().leaf, GetParam().fat, 255), GetParam().fit);
}

// Limits come in pairs around 255. Off FAT, 84 times `cjk` with its extension is 252 + 4 = 256
// bytes and too long. On FAT, 125 pairs and "x.dol" are 250 + 5 = 255 units and fit, while 126
// pairs and ".dol" are 256 and do not.
INSTANTIATE_TEST_SUITE_P(
    Names, NameFits,
    ::testing::Values(fit_case{"Sonic.dol", true, name_fit::fits},
                      fit_case{"Sonic.dol", false, name_fit::fits},
                      // Windows's rules on FAT only.
                      fit_case{"Sonic: Blast.dol", true, name_fit::not_valid},
                      fit_case{"Sonic: Blast.dol", false, name_fit::fits},
                      fit_case{"What?.dol", true, name_fit::not_valid},
                      // Not a drive: a name has none.
                      fit_case{"a:x.dol", true, name_fit::not_valid},
                      fit_case{"a\"b.dol", true, name_fit::not_valid},
                      fit_case{"pipe|x.dol", true, name_fit::not_valid},
                      fit_case{"a\\b.dol", true, name_fit::not_valid},
                      fit_case{"a\\b.dol", false, name_fit::fits},
                      fit_case{"CON.dol", true, name_fit::not_valid},
                      fit_case{"lpt\xC2\xB9.dol", true, name_fit::not_valid},
                      fit_case{"game.dol.", true, name_fit::not_valid},
                      fit_case{"game.dol ", true, name_fit::not_valid},
                      fit_case{"Pok\x82mon.dol", true, name_fit::not_valid},
                      fit_case{"Pok\x82mon.dol", false, name_fit::fits},
                      // An invalid name is that, however long.
                      fit_case{repeated("?", 300), true, name_fit::not_valid},
                      // 255 bytes elsewhere, 255 UTF-16 units on FAT.
                      fit_case{repeated("a", 251) + ".dol", false, name_fit::fits},
                      fit_case{repeated("a", 252) + ".dol", false, name_fit::too_long},
                      fit_case{repeated("a", 251) + ".dol", true, name_fit::fits},
                      fit_case{repeated("a", 252) + ".dol", true, name_fit::too_long},
                      fit_case{repeated(cjk, 251) + ".dol", true, name_fit::fits},
                      fit_case{repeated(cjk, 252) + ".dol", true, name_fit::too_long},
                      fit_case{repeated(cjk, 84) + ".dol", false, name_fit::too_long},
                      fit_case{repeated(game_pad, 125) + "x.dol", true, name_fit::fits},
                      fit_case{repeated(game_pad, 126) + ".dol", true, name_fit::too_long}));

// The limit is the caller's, not a fixed 255: with 143 given, the 144th byte is already too many.
TEST(FileSystemNames, TheFolderLimitIsItsOwn) {
    EXPECT_EQ(fit_of_name(repeated("a", 143), false, 143), name_fit::fits);
    EXPECT_EQ(fit_of_name(repeated("a", 144), false, 143), name_fit::too_long);
}

struct stem_case {
    std::string name;
    std::string stem;
};

void PrintTo(const stem_case& c, std::ostream* os) {
    *os << shown(c.name);
}

class TemporaryStems : public ::testing::TestWithParam<stem_case> {};

// Counts the dot, the name, the dash, six filler characters and ".tmp": 1 + 7 + 1 + 6 + 4. All
// ASCII, so it is 19 in bytes and in units alike, and the expected stems below depend on it.
constexpr std::size_t suffix = 19;  // ".vostrel-XXXXXX.tmp"

TEST_P(TemporaryStems, LeaveTheTemporaryNoLongerThanItsDol) {
    const std::string stem = temporary_stem(GetParam().name, suffix);
    EXPECT_EQ(stem, GetParam().stem);
}

// Each stem plus 19 meets its bound: 45 gives 64 and stays whole, 65 is cut to 46. For 251 times
// `cjk`, 255 - 19 leaves 236 bytes, and 78 characters fill 234, as a 79th would not fit. For 70
// times `cjk` the units decide: the name has 74, so 55 remain.
INSTANTIATE_TEST_SUITE_P(Names, TemporaryStems,
                         ::testing::Values(
                             // Short names are kept whole.
                             stem_case{"game.dol", "game.dol"}, stem_case{"", ""},
                             stem_case{repeated("a", 45), repeated("a", 45)},
                             // Past 64, as long as the DOL's name and no longer.
                             stem_case{repeated("a", 65), repeated("a", 46)},
                             stem_case{repeated("a", 143), repeated("a", 124)},
                             stem_case{repeated("a", 251) + ".dol", repeated("a", 236)},
                             // Never over 255 bytes, cut between characters.
                             stem_case{repeated(cjk, 251) + ".dol", repeated(cjk, 78)},
                             stem_case{repeated("\xC3\xA9", 200), repeated("\xC3\xA9", 118)},
                             // Nor over the DOL's UTF-16 units.
                             stem_case{repeated(cjk, 70) + ".dol", repeated(cjk, 55)}));

}  // namespace
}  // namespace vostrel
