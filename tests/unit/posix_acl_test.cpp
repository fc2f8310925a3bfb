#include "rules/posix_acl.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vostrel {
namespace {

// Tags as Linux stores them.
enum tag : unsigned {
    user_obj = 0x01,
    user = 0x02,
    group_obj = 0x04,
    group = 0x08,
    mask = 0x10,
    other = 0x20
};

struct entry {
    unsigned tag;
    unsigned permissions;
    std::uint32_t id = 0xFFFFFFFF;
};

// An ACL's bytes, as getfattr would read them: version 2, then the entries.
std::string acl(std::initializer_list<entry> entries) {
    std::string bytes{'\x02', '\x00', '\x00', '\x00'};
    for (const entry& e : entries) {
        for (const unsigned value :
             {e.tag & 0xFFu, e.tag >> 8, e.permissions & 0xFFu, e.permissions >> 8}) {
            bytes.push_back(static_cast<char>(value));
        }
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>((e.id >> shift) & 0xFFu));
        }
    }
    return bytes;
}

// rw- for the owner, r-- for the group and the others, a named user rwx.
const std::string plain = acl({{user_obj, 6}, {group_obj, 4}, {other, 4}});
const std::string masked =
    acl({{user_obj, 6}, {user, 7, 1000}, {group_obj, 7}, {group, 5, 100}, {mask, 5}, {other, 0}});

TEST(PosixAcl, StandsForTheModeStatShows) {
    EXPECT_EQ(mode_of_acl(plain), 0644u);
    // With a mask the group bits are the mask's, not the owning group's.
    EXPECT_EQ(mode_of_acl(masked), 0650u);
    EXPECT_EQ(mode_of_acl(acl({{user_obj, 7}, {group_obj, 5}, {mask, 1}, {other, 1}})), 0711u);
}

TEST(PosixAcl, OwningGroupIsBoundByTheMask) {
    struct {
        std::string acl;
        std::uint32_t mode;
        unsigned access;
    } const cases[] = {
        {"", 0640, 4},  // no ACL: the mode's group bits
        {plain, 0644, 4},
        {masked, 0650, 5},  // rwx for the group, bounded by r-x
        {acl({{user_obj, 6}, {group_obj, 4}, {mask, 2}, {other, 0}}), 0620, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(owning_group_access(c.acl, c.mode), c.access) << std::oct << c.mode;
    }
}

TEST(PosixAcl, WithoutGroupAccessEmptiesOnlyTheOwningGroup) {
    EXPECT_EQ(without_group_access(masked), acl({{user_obj, 6},
                                                 {user, 7, 1000},
                                                 {group_obj, 0},
                                                 {group, 5, 100},
                                                 {mask, 5},
                                                 {other, 0}}));
    EXPECT_EQ(without_group_access(""), "");
}

TEST(PosixAcl, OnlyWholeEntriesAreAnAcl) {
    EXPECT_EQ(acl_from_attribute(plain), plain);
    EXPECT_EQ(acl_from_attribute(acl({})), acl({}));
    for (const std::string& broken : {std::string(), std::string("\x02\x00\x00", 3),
                                      plain.substr(0, plain.size() - 1), plain + "\x01"}) {
        EXPECT_EQ(acl_from_attribute(broken), "") << broken.size() << " bytes";
    }
}

TEST(PosixAcl, NewFilesTakeTheUmaskOrTheFoldersDefaultAcl) {
    EXPECT_EQ(new_file_mode("", 022), 0644u);
    EXPECT_EQ(new_file_mode("", 077), 0600u);
    // A default ACL replaces the umask, and 0666 still takes execute away.
    EXPECT_EQ(new_file_mode(acl({{user_obj, 7}, {group_obj, 7}, {mask, 7}, {other, 5}}), 077),
              0664u);
    EXPECT_EQ(new_file_mode(masked, 0), 0640u);
}

// What a replacement gets when its ACL can't be set: never more than before.
TEST(PosixAcl, ANarrowedModeNeverWidens) {
    struct {
        std::string acl;
        std::uint32_t mode;
        unsigned own_access;
        std::uint32_t narrowed;
        bool owner_kept;
        bool group_kept;
    } const cases[] = {
        {"", 0754, 07, 0754, true, true},
        // A new owner gets what the running user could do, no more.
        {"", 0754, 06, 0654, false, true},
        {"", 0754, 02, 0254, false, true},
        // A group that can't be kept gets nothing.
        {"", 0754, 07, 0704, true, false},
        {"", 0754, 06, 0604, false, false},
        // The owning group's own entry, bounded by the mask and the mode.
        {masked, 0650, 07, 0650, true, true},
        {acl({{user_obj, 7}, {group_obj, 4}, {mask, 7}, {other, 0}}), 0770, 07, 0740, true, true},
        // Never a set-user-ID, set-group-ID or sticky bit.
        {"", 07777, 07, 0777, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrowed_mode(c.mode, c.acl, c.own_access, c.owner_kept, c.group_kept),
                  c.narrowed)
            << std::oct << c.mode << " owner kept " << c.owner_kept << ", group kept "
            << c.group_kept;
    }
}

}  // namespace
}  // namespace vostrel
