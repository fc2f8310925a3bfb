#include "app/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/readable.hpp"

namespace vostrel {
namespace {

struct utf8_case {
    std::string bytes;
    bool valid;
};

// Readable test names: the case's bytes, not the struct's.
void PrintTo(const utf8_case& c, std::ostream* os) {
    *os << readable(c.bytes);
}

class Utf8 : public ::testing::TestWithParam<utf8_case> {};

TEST_P(Utf8, IsCheckedStrictly) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Text, Utf8,
                         ::testing::Values(utf8_case{"", true}, utf8_case{"plain", true},
                                           utf8_case{"\xC3\xA9\xE3\x82\xB2\xF0\x9F\x8E\xAE", true},
                                           utf8_case{"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
                                           utf8_case{"\x80", false},      // stray continuation
                                           utf8_case{"\xC3", false},      // cut short
                                           utf8_case{"\xC3(", false},     // no continuation
                                           utf8_case{"\xC0\xAF", false},  // overlong '/'
                                           utf8_case{"\xE0\x80\xAF",
                                                     false},  // overlong, three bytes
                                           utf8_case{"\xED\xA0\x80", false},      // a surrogate
                                           utf8_case{"\xF4\x90\x80\x80", false},  // past U+10FFFF
                                           utf8_case{"\xF8\x88\x80\x80\x80", false},
                                           utf8_case{"Pok\x82mon", false}));  // code page 850

TEST(Utf16, ConvertsPairsAndRefusesLoneSurrogates) {
    EXPECT_EQ(utf16_to_utf8(u"Pok\u00E9mon"), "Pok\xC3\xA9mon");
    EXPECT_EQ(utf16_to_utf8(u"\U0001F3AE!"), "\xF0\x9F\x8E\xAE!");
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t{0xD800}}), std::nullopt);
    EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t{0xDC00}, u'a'}), std::nullopt);
    EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t{0xD800}, u'a'}), std::nullopt);
}

TEST(CodePoints, CountAPairOrASequenceAsOne) {
    EXPECT_EQ(code_point_count(std::string_view("a\xC3\xA9\xF0\x9F\x8E\xAE")), 3u);
    EXPECT_EQ(code_point_count(std::u16string_view(u"a\u00E9\U0001F3AE")), 3u);
}

struct case_pair {
    std::string a;
    std::string b;
    bool same;
};

void PrintTo(const case_pair& c, std::ostream* os) {
    *os << readable(c.a) << " vs " << readable(c.b);
}

class IgnoringCase : public ::testing::TestWithParam<case_pair> {};

// What FAT and exFAT take for one name, so that a DOL typed in another case
// is known to be the ROM it would replace.
TEST_P(IgnoringCase, MatchesAsSdCardsDo) {
    EXPECT_EQ(equal_ignoring_case(GetParam().a, GetParam().b), GetParam().same);
    EXPECT_EQ(equal_ignoring_case(GetParam().b, GetParam().a), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Text, IgnoringCase,
    ::testing::Values(case_pair{"sample.sms", "SAMPLE.SMS", true},
                      case_pair{"Sonic.dol", "sonic.DOL", true},
                      case_pair{"sample.sms", "sample.sm", false},
                      case_pair{"sample.sms", "sample.smt", false}, case_pair{"[!]", "[!]", true},
                      case_pair{"@", "`", false},                           // 0x40 vs 0x60
                      case_pair{"Pok\xC3\xA9mon", "POK\xC3\x89MON", true},  // e acute
                      case_pair{"\xC3\xB7", "\xC3\x97", false},             // division, times
                      case_pair{"\xC5\x81\xC3\xB3"
                                "d\xC5\xBA",
                                "\xC5\x82\xC3\x93"
                                "D\xC5\xB9",
                                true},
                      case_pair{"\xC3\xBF", "\xC5\xB8", true},                  // y diaeresis
                      case_pair{"\xCE\xA3\xCE\x86", "\xCF\x83\xCE\xAC", true},  // Greek
                      case_pair{"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", true},  // Cyrillic
                      case_pair{"\xE3\x81\xB7", "\xE3\x81\xB7", true},          // kana
                      case_pair{"a\x80", "A\x80", false},                       // not UTF-8
                      case_pair{"a\x80", "a\x80", true}));

}  // namespace
}  // namespace vostrel
