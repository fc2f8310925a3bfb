#include "rules/output_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/readable.hpp"

namespace vostrel {
namespace {

TEST(ControlCharacters, AreFoundAnywhereButPrintableTextPasses) {
    EXPECT_TRUE(has_control_character(std::string("a\0b", 3)));
    EXPECT_TRUE(has_control_character("\x1F"));
    EXPECT_TRUE(has_control_character("x\x7F"));
    EXPECT_FALSE(has_control_character("x y~\xC3\xA9\xE2\x82\xAC"));
}

struct c1_case {
    std::string name;
    bool control;
};

void PrintTo(const c1_case& c, std::ostream* os) {
    *os << readable(c.name);
}

class C1Controls : public ::testing::TestWithParam<c1_case> {};

// A C1 control is two bytes in UTF-8; its neighbours, the same bytes in
// other sequences and the characters that are only shown escaped pass.
TEST_P(C1Controls, AreControlsAsUtf8Only) {
    EXPECT_EQ(has_control_character(GetParam().name), GetParam().control);
}

INSTANTIATE_TEST_SUITE_P(
    OutputName, C1Controls,
    ::testing::Values(c1_case{"\xC2\x80", true}, c1_case{"game\xC2\x85.dol", true},
                      c1_case{"\xC2\x9BH.dol", true}, c1_case{"x\xC2\x9F", true},
                      c1_case{"\xC2\xC2\x85", true},       // after a lead byte with no continuation
                      c1_case{"\xC2\xA0.dol", false},      // no-break space, just past them
                      c1_case{"\xC3\x85.dol", false},      // A with a ring: the same second byte
                      c1_case{"\x85.dol", false},          // a Latin-1 byte: not UTF-8, not C1
                      c1_case{"x\xC2", false},             // cut short
                      c1_case{"\xE2\x80\x8F.dol", false},  // U+200F: shown escaped, allowed
                      c1_case{"\xE2\x80\xA8.dol", false}));  // U+2028 likewise

struct short_name_case {
    std::string name;
    bool short_form;
};

void PrintTo(const short_name_case& c, std::ostream* os) {
    *os << readable(c.name);
}

class ShortNameForm : public ::testing::TestWithParam<short_name_case> {};

// Only names that could be a made-up short name cost a look at the folder.
TEST_P(ShortNameForm, IsATildeAndADigitInAnEightThreeName) {
    EXPECT_EQ(has_short_name_form(GetParam().name), GetParam().short_form);
}

INSTANTIATE_TEST_SUITE_P(
    OutputName, ShortNameForm,
    ::testing::Values(short_name_case{"GAME~1.DOL", true}, short_name_case{"SONI~4IQ.DOL", true},
                      short_name_case{"soni~4iq.dol", true},  // any case
                      short_name_case{"~1", true},            // no extension, base of 2
                      short_name_case{"ABCDEF~9.D", true},    // base of 8
                      short_name_case{"~0.DOL", true},        // base starts with it
                      short_name_case{"A~1B~C.DOL", true},    // the second tilde has no digit
                      short_name_case{"GAME~1.", true},       // an empty extension
                      short_name_case{"\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89~1.TXT",
                                      true},                    // 8 characters, 14 bytes
                      short_name_case{"ABCDEFG~1.DOL", false},  // base of 9
                      short_name_case{"GAME~1.DOLS", false},    // extension of 4
                      short_name_case{"GAME~1.A.B", false},     // two dots
                      short_name_case{".~1", false},            // no base
                      short_name_case{"", false},
                      short_name_case{"GAME~A.DOL", false},  // no digit after it
                      short_name_case{"GAME~.1", false},     // the digit is past the dot
                      short_name_case{"GAME1.DOL", false},   // no tilde
                      short_name_case{"GAME.D~1", false},    // in the extension only
                      short_name_case{"Sonic the Hedgehog.dol", false}));

}  // namespace
}  // namespace vostrel
