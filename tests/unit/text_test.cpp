#include "rules/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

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

// One code point, not a surrogate, in UTF-16.
std::u16string utf16_of_code_point(std::uint32_t c) {
    if (c < 0x10000) {
        return {static_cast<char16_t>(c)};
    }
    return {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
}

// Windows names are UTF-16 and POSIX names bytes: every character must be
// shown alike from either.
TEST(ForConsole, ShowsEveryCharacterAlikeFromUtf8AndUtf16) {
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::u16string utf16 = utf16_of_code_point(c);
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

// What FAT, exFAT and Windows take for one name, so that a DOL typed in
// another case is known to be the ROM it would replace. The pairs beyond
// ASCII are lines of CaseFolding.txt: its C and S entries fold, its F and T
// entries do not.
TEST_P(IgnoringCase, MatchesAsSdCardsDo) {
    EXPECT_EQ(equal_ignoring_case(GetParam().a, GetParam().b), GetParam().same);
    EXPECT_EQ(equal_ignoring_case(GetParam().b, GetParam().a), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Text, IgnoringCase,
    ::testing::Values(
        case_pair{"sample.sms", "SAMPLE.SMS", true}, case_pair{"Sonic.dol", "sonic.DOL", true},
        case_pair{"sample.sms", "sample.sm", false}, case_pair{"sample.sms", "sample.smt", false},
        case_pair{"[!]", "[!]", true}, case_pair{"@", "`", false},  // 0x40 vs 0x60
        case_pair{"Pok\xC3\xA9mon", "POK\xC3\x89MON", true},        // e acute
        case_pair{"\xC3\xB7", "\xC3\x97", false},                   // division, times
        case_pair{"\xC5\x81\xC3\xB3"
                  "d\xC5\xBA",
                  "\xC5\x82\xC3\x93"
                  "D\xC5\xB9",
                  true},
        case_pair{"\xC3\xBF", "\xC5\xB8", true},                  // y diaeresis
        case_pair{"\xCE\xA3\xCE\x86", "\xCF\x83\xCE\xAC", true},  // Greek
        case_pair{"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", true},  // Cyrillic
        case_pair{"\xE3\x81\xB7", "\xE3\x81\xB7", true},          // kana
        // Full-width Latin, in either case, but not ASCII.
        case_pair{u8"\uFF33\uFF4F\uFF4E\uFF49\uFF43.sms", u8"\uFF53\uFF4F\uFF4E\uFF49\uFF43.SMS",
                  true},
        case_pair{u8"\uFF33\uFF2F\uFF2E\uFF29\uFF23", u8"\uFF53\uFF4F\uFF4E\uFF49\uFF43", true},
        case_pair{u8"\uFF53\uFF4F\uFF4E\uFF49\uFF43", "sonic", false},
        // Latin Extended-B: the title case DZ caron folds as the capital and the
        // small letter do.
        case_pair{u8"\u01C4 Game", u8"\u01C6 Game", true},
        case_pair{u8"\u01C5 Game", u8"\u01C4 Game", true},
        case_pair{u8"\u01C5 Game", u8"\u01C6 Game", true},
        case_pair{u8"\u1EA0", u8"\u1EA1", true},          // Vietnamese A dot below
        case_pair{u8"\u0462", u8"\u0463", true},          // Cyrillic yat
        case_pair{u8"\u0531", u8"\u0561", true},          // Armenian ayb
        case_pair{u8"\u2161", u8"\u2171", true},          // Roman numeral two
        case_pair{u8"\U00010400", u8"\U00010428", true},  // Deseret, plane 1
        case_pair{u8"\u03C2", u8"\u03C3", true},          // final sigma
        case_pair{u8"\u13A0", u8"\uAB70", true},          // Cherokee folds to capitals
        case_pair{u8"\u212A", "k", true},                 // Kelvin sign (C)
        case_pair{u8"\u1E9E", u8"\u00DF", true},          // capital sharp s (S)
        case_pair{u8"\u00DF", "ss", false},               // sharp s (F only)
        case_pair{u8"\u1E9E", "ss", false},
        case_pair{u8"\u0130", "i", false},  // I with dot above (F and T only)
        case_pair{u8"\u0130", u8"i\u0307", false},
        case_pair{"I", u8"\u0131", false},   // dotless i (T only)
        case_pair{"a\x80", "A\x80", false},  // not UTF-8
        case_pair{"a\x80", "a\x80", true}, case_pair{"\xEF\xBC\xB3\x80", "\xEF\xBD\x93\x80", false},
        case_pair{"\xF0\x90\x90\x80", "\xF0\x90\x90", false}));  // cut short

// The folded form itself, which a hashed lookup keys on: small letters
// (or Cherokee capitals), every other byte as it was.
TEST(FoldedCase, GivesTheFoldingOfEachCodePoint) {
    EXPECT_EQ(folded_case(std::string_view("Sonic [!] (USA).SMS")), "sonic [!] (usa).sms");
    EXPECT_EQ(folded_case(std::string_view(u8"\uFF33\uFF2F\uFF2E\uFF29\uFF23.gg")),
              u8"\uFF53\uFF4F\uFF4E\uFF49\uFF43.gg");
    EXPECT_EQ(folded_case(std::string_view(u8"\u01C5\u0130\u00DF\U00010400\uAB70")),
              u8"\u01C6\u0130\u00DF\U00010428\u13A0");
    EXPECT_EQ(folded_case(std::string_view("")), "");
    // One bad byte anywhere and nothing is folded.
    EXPECT_EQ(folded_case(std::string_view("ABC\xFF")), "ABC\xFF");
    EXPECT_EQ(folded_case(std::string_view("\xED\xA0\x80Z")), "\xED\xA0\x80Z");  // surrogate
}

// Windows names are UTF-16: a pair folds as its code point does, and a
// surrogate that stands alone stays, without stopping the folding around
// it.
TEST(FoldedCase, FoldsUtf16AndKeepsALoneSurrogate) {
    EXPECT_EQ(folded_case(std::u16string_view(u"\uFF33ONIC\U00010400.GG")),
              u"\uFF53onic\U00010428.gg");
    EXPECT_EQ(folded_case(std::u16string{char16_t{0xD801}, u'A'}),
              (std::u16string{char16_t{0xD801}, u'a'}));
    EXPECT_EQ(folded_case(std::u16string{u'A', char16_t{0xDC00}}),
              (std::u16string{u'a', char16_t{0xDC00}}));
    // Low before high is no pair: U+10400 is not read out of it.
    EXPECT_EQ(folded_case(std::u16string{char16_t{0xDC00}, char16_t{0xD801}}),
              (std::u16string{char16_t{0xDC00}, char16_t{0xD801}}));
    EXPECT_TRUE(equal_ignoring_case(std::u16string_view(u"\uFF33\u01C5\u2161\U00010400"),
                                    std::u16string_view(u"\uFF53\u01C4\u2171\U00010428")));
    EXPECT_FALSE(
        equal_ignoring_case(std::u16string_view(u"\u00DF\u0130"), std::u16string_view(u"ssi")));
    EXPECT_TRUE(equal_ignoring_case(std::u16string{char16_t{0xD801}, u'A'},
                                    std::u16string{char16_t{0xD801}, u'a'}));
    EXPECT_FALSE(equal_ignoring_case(std::u16string{char16_t{0xD801}, u'a'},
                                     std::u16string{char16_t{0xD802}, u'a'}));
}

// Every code point folds alike in UTF-8 and UTF-16, so Windows and Linux
// keep one rule, and folds once for all: what is folded folds to itself.
TEST(FoldedCase, AgreesInBothEncodingsAndIsStable) {
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::u16string utf16 = utf16_of_code_point(c);
        const std::u16string folded16 = folded_case(std::u16string_view(utf16));
        const std::string folded8 = folded_case(std::string_view(*utf16_to_utf8(utf16)));
        ASSERT_EQ(utf16_to_utf8(folded16), folded8) << "U+" << std::hex << c;
        ASSERT_EQ(folded_case(std::string_view(folded8)), folded8) << "U+" << std::hex << c;
    }
}

TEST(GroupedDigits, GroupsByThousands) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {524288, "524,288"},
        {4194304, "4,194,304"},
        {18446744073709551615ULL, "18,446,744,073,709,551,615"},
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(grouped_digits(number), text);
    }
}

}  // namespace
}  // namespace vostrel
