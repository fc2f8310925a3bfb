#include "app/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

struct escape_case {
    std::string bytes;
    std::string shown;
};

void PrintTo(const escape_case& c, std::ostream* os) {
    *os << readable(c.bytes);
}

class ForConsole : public ::testing::TestWithParam<escape_case> {};

TEST_P(ForConsole, SpellsOutWhatATerminalWouldNotShow) {
    EXPECT_EQ(escaped_for_console(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Text, ForConsole,
    ::testing::Values(
        escape_case{"", ""}, escape_case{"Sonic & Tails (Japan).gg", "Sonic & Tails (Japan).gg"},
        // Text outside ASCII is shown as it is, a no-break space too.
        escape_case{"Pok\xC3\xA9mon \xE3\x82\xB2\xF0\x9F\x8E\xAE\xC2\xA0~",
                    "Pok\xC3\xA9mon \xE3\x82\xB2\xF0\x9F\x8E\xAE\xC2\xA0~"},
        // C0 controls and DEL.
        escape_case{"a\nb", "a\\nb"}, escape_case{"a\rb", "a\\rb"}, escape_case{"a\tb", "a\\tb"},
        escape_case{"\x1B[2J", "\\e[2J"}, escape_case{std::string("a\0b", 3), "a\\x00b"},
        escape_case{"\x01\x08\x0B\x0C\x1A\x1F", "\\x01\\x08\\x0B\\x0C\\x1A\\x1F"},
        escape_case{"x\x7F", "x\\x7F"},
        // C1 controls, from the first to the last.
        escape_case{"\xC2\x80", "\\u{0080}"}, escape_case{"a\xC2\x85z", "a\\u{0085}z"},
        escape_case{"\xC2\x9BH", "\\u{009B}H"}, escape_case{"\xC2\x9F", "\\u{009F}"},
        // The line and paragraph separators.
        escape_case{"\xE2\x80\xA8\xE2\x80\xA9", "\\u{2028}\\u{2029}"},
        // Bidirectional marks, embeddings, overrides and isolates, each end
        // of each range; their neighbours are shown.
        escape_case{"\xE2\x80\x8E\xE2\x80\x8F", "\\u{200E}\\u{200F}"},
        // NOLINTNEXTLINE(misc-misleading-bidirectional): the very bytes a crafted name holds
        escape_case{"\xE2\x80\xAA\xE2\x80\xAE", "\\u{202A}\\u{202E}"},
        escape_case{"\xE2\x81\xA6\xE2\x81\xA9", "\\u{2066}\\u{2069}"},
        escape_case{"\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
                    "\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        // Bytes that are not UTF-8, each on its own: what follows may be text.
        escape_case{"\x80", "\\x80"}, escape_case{"\xFF\xFE", "\\xFF\\xFE"},
        escape_case{"Pok\x82mon", "Pok\\x82mon"},                 // code page 850
        escape_case{"\xC0\xAF", "\\xC0\\xAF"},                    // overlong '/'
        escape_case{"\xC0\x8A", "\\xC0\\x8A"},                    // overlong newline
        escape_case{"\xE0\x82\x85", "\\xE0\\x82\\x85"},           // overlong U+0085
        escape_case{"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        escape_case{"\xED\xB2\x80", "\\xED\\xB2\\x80"},           // a low surrogate
        escape_case{"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        escape_case{"a\xE2\x80", "a\\xE2\\x80"},                  // cut short at the end
        escape_case{"\xE2\x80z", "\\xE2\\x80z"},                  // cut short before text
        escape_case{"\xE2\xC3\xA9", "\\xE2\xC3\xA9"},             // cut short before more
        escape_case{"\xC2\n", "\\xC2\\n"},                        // cut short before a control
        // A backslash is itself.
        escape_case{"a\\b", "a\\b"}, escape_case{"\\x41\\n", "\\x41\\n"},
        // Together, as a crafted name would have them.
        // NOLINTNEXTLINE(misc-misleading-bidirectional)
        escape_case{"x.sms\n\x1B[1ADone.dol\xE2\x80\xAEsms.\xC2\x9B\xFF\\",
                    "x.sms\\n\\e[1ADone.dol\\u{202E}sms.\\u{009B}\\xFF\\"}));

TEST(ForConsole, TakesUtf16AsItsUtf8AndShowsLoneSurrogates) {
    EXPECT_EQ(escaped_for_console(std::u16string_view(u"Pok\u00E9mon\U0001F3AE\\x")),
              "Pok\xC3\xA9mon\xF0\x9F\x8E\xAE\\x");
    EXPECT_EQ(escaped_for_console(std::u16string_view(u"a\n\x1B\u0085\u202E\u2029\x7F")),
              "a\\n\\e\\u{0085}\\u{202E}\\u{2029}\\x7F");
    EXPECT_EQ(escaped_for_console(std::u16string{u'a', char16_t{0xD800}, u'b'}), "a\\u{D800}b");
    EXPECT_EQ(escaped_for_console(std::u16string{u'a', char16_t{0xDBFF}}), "a\\u{DBFF}");
    EXPECT_EQ(escaped_for_console(std::u16string{char16_t{0xDFFF}, char16_t{0xD800}}),
              "\\u{DFFF}\\u{D800}");
    EXPECT_EQ(
        escaped_for_console(std::u16string{char16_t{0xD800}, char16_t{0xD83C}, char16_t{0xDFAE}}),
        "\\u{D800}\xF0\x9F\x8E\xAE");
}

// Windows names are UTF-16 and POSIX names bytes: every character must be
// shown alike from either.
TEST(ForConsole, ShowsEveryCharacterAlikeFromUtf8AndUtf16) {
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::u16string utf16;
        if (c < 0x10000) {
            utf16.push_back(static_cast<char16_t>(c));
        } else {
            utf16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        const std::optional<std::string> utf8 = utf16_to_utf8(utf16);
        ASSERT_TRUE(utf8.has_value());
        ASSERT_EQ(escaped_for_console(std::u16string_view(utf16)), escaped_for_console(*utf8))
            << "U+" << std::hex << c;
    }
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
