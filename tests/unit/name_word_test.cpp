/*
 * Feeds names to `read_name_from_bytes` and `read_utf16_name` one byte or one UTF-16 unit at a
 * time and compares the status and the UTF-8 name that come back. Each reader pulls its input
 * through a callback that gives -1 at the end, so a plain index into a string plays the pipe or
 * the console. The table covers marks, both byte orders, the code page fallback, broken input and
 * the length limit. A last test looks at that index to see how far the reader went.
 */
#include "rules/name_word.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vostrel {
namespace {

// A stand-in for a console code page: ASCII as it is, 0x80 to 0xFF as
// U+0400 to U+047F, and 0x81 not a character.
std::optional<std::u16string> fake_code_page(std::string_view bytes) {
    std::u16string text;
    for (const char c : bytes) {
        // Where char is signed, 0xE9 is negative and would pass the test for ASCII below, so the
        // value is made unsigned first.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x81) {
            return std::nullopt;
        }
        // 0xE9 becomes 0x0400 + 0x69 = U+0469, which is D1 A9 in UTF-8, the bytes the CodePage
        // case expects. No entry maps to its Latin-1 character, so a name that went through this
        // function can't be mistaken for one read another way.
        text.push_back(static_cast<char16_t>(byte < 0x80 ? byte : 0x0400 + (byte - 0x80)));
    }
    return text;
}

// Char is deduced from a view only, so a literal has to be wrapped in one before it is passed.
template <typename Char>
std::basic_string<Char> repeated(std::basic_string_view<Char> piece, int times) {
    std::basic_string<Char> text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// U+1F3AE, outside the BMP: four bytes of UTF-8, two units of UTF-16.
constexpr std::string_view game_utf8 = "\xF0\x9F\x8E\xAE";
// U+1F3AE is the surrogate pair D83C DFAE, here with the low byte of each unit first.
constexpr std::string_view game_utf16le("\x3C\xD8\xAE\xDF", 4);
constexpr std::u16string_view game_units = u"\U0001F3AE";

enum class source { console, bytes };

// Only the input that `from` selects is read; the other stays empty. A case that doesn't expect
// `ok` expects an empty name, so a failed read must not hand back the part it had decoded.
struct name_case {
    const char* test;
    source from;
    std::string bytes;     // from a pipe or a file
    std::u16string units;  // from a console
    name_status status;
    std::string name;
    // Compared for byte input only. The UTF-16 little-endian case expects false although a blank
    // follows its name.
    bool took_blank = false;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const name_case& c, std::ostream* os) {
    *os << c.test;
}

class NameReading : public ::testing::TestWithParam<name_case> {};

TEST_P(NameReading, DecodesEveryEncodingAWindowsUserCanSend) {
    const name_case& c = GetParam();
    std::size_t at = 0;
    name_reply reply;
    if (c.from == source::console) {
        // Every char16_t fits in an int as a value from 0 up, so no unit can be taken for the -1
        // that ends the input.
        reply = read_utf16_name([&] { return at < c.units.size() ? int{c.units[at++]} : -1; });
    } else {
        const bytes_name read = read_name_from_bytes(
            [&] {
                // Without the cast a 0xFF byte would turn into -1 where char is signed, and the
                // cases that start with FF would look like empty input.
                return at < c.bytes.size() ? int{static_cast<unsigned char>(c.bytes[at++])} : -1;
            },
            fake_code_page);
        reply = read.reply;
        EXPECT_EQ(read.took_blank, c.took_blank);
    }
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.name, c.name);
}

// The limit counts characters: 63 of U+1F3AE pass as 252 bytes or 126 units, and 64 are too long.
// Literals with a zero byte inside are given their length, as the string would otherwise end at
// the first zero. Some literals are split because a hex escape takes in every hex digit after it:
// "\xFE" followed directly by "a" would be one escape.
INSTANTIATE_TEST_SUITE_P(
    Names, NameReading,
    ::testing::Values(
        name_case{"Utf8",
                  source::bytes,
                  "Pok\xC3\xA9mon.dol\nnext",
                  {},
                  name_status::ok,
                  "Pok\xC3\xA9mon.dol",
                  true},
        name_case{
            "Utf8WithMark", source::bytes, "\xEF\xBB\xBF  a.dol", {}, name_status::ok, "a.dol"},
        // Taken for the start of a mark, then not one: the code page's.
        name_case{
            "PartialMark", source::bytes, "\xEF\xBBx", {}, name_status::ok, "\xD1\xAF\xD0\xBBx"},
        name_case{"NotAUtf16Mark", source::bytes, "\xFFx", {}, name_status::ok, "\xD1\xBFx"},
        name_case{"Utf16LittleEndian",
                  source::bytes,
                  std::string("\xFF\xFE \0a\0\xE9\0 \0", 10),
                  {},
                  name_status::ok,
                  "a\xC3\xA9"},
        name_case{"Utf16BigEndian",
                  source::bytes,
                  std::string("\xFE\xFF\0a\xD8\x3C\xDF\xAE", 8),
                  {},
                  name_status::ok,
                  "a\xF0\x9F\x8E\xAE"},
        name_case{"OddByte",
                  source::bytes,
                  std::string("\xFF\xFE"
                              "a\0b",
                              5),
                  {},
                  name_status::invalid,
                  ""},
        name_case{"LoneSurrogate",
                  source::bytes,
                  std::string("\xFF\xFE\0\xD8"
                              "a\0",
                              6),
                  {},
                  name_status::invalid,
                  ""},
        name_case{"CodePage",
                  source::bytes,
                  "\xE9t\xE9 next",
                  {},
                  name_status::ok,
                  "\xD1\xA9t\xD1\xA9",
                  true},
        name_case{"NotInTheCodePage", source::bytes, "a\x81", {}, name_status::invalid, ""},
        name_case{"CodePageTooLong",
                  source::bytes,
                  repeated(std::string_view("\xE9"), 64),
                  {},
                  name_status::too_long,
                  ""},
        name_case{"Utf8At63OutsideTheBmp",
                  source::bytes,
                  repeated(game_utf8, 63),
                  {},
                  name_status::ok,
                  repeated(game_utf8, 63)},
        name_case{"Utf8At64OutsideTheBmp",
                  source::bytes,
                  repeated(game_utf8, 64),
                  {},
                  name_status::too_long,
                  ""},
        name_case{"Utf16At63OutsideTheBmp",
                  source::bytes,
                  "\xFF\xFE" + repeated(game_utf16le, 63),
                  {},
                  name_status::ok,
                  repeated(game_utf8, 63)},
        name_case{"Utf16At64OutsideTheBmp",
                  source::bytes,
                  "\xFF\xFE" + repeated(game_utf16le, 64),
                  {},
                  name_status::too_long,
                  ""},
        name_case{"BlanksOnly", source::bytes, " \t\r\n", {}, name_status::none, ""},
        name_case{"Nothing", source::bytes, "", {}, name_status::none, ""},
        name_case{"Console",
                  source::console,
                  {},
                  u" Pok\u00E9mon.dol\r\n",
                  name_status::ok,
                  "Pok\xC3\xA9mon.dol"},
        name_case{"ConsoleAt63OutsideTheBmp",
                  source::console,
                  {},
                  repeated(game_units, 63),
                  name_status::ok,
                  repeated(game_utf8, 63)},
        name_case{"ConsoleAt64OutsideTheBmp",
                  source::console,
                  {},
                  repeated(game_units, 64),
                  name_status::too_long,
                  ""},
        name_case{"ConsoleLoneSurrogate",
                  source::console,
                  {},
                  u"a\xDC00"
                  u"b",
                  name_status::invalid,
                  ""},
        name_case{"ConsoleBlanksOnly", source::console, {}, u" \t\r\n", name_status::none, ""}),
    [](const auto& test) { return std::string(test.param.test); });

// Whatever follows the name is left for the next program that reads the
// same pipe: the word's bytes and the one blank after them are all taken.
TEST(NameReading, StopsRightAfterTheWord) {
    const std::string input = "a.dol\nb.dol\n";
    std::size_t at = 0;
    const bytes_name read = read_name_from_bytes(
        [&] { return at < input.size() ? int{static_cast<unsigned char>(input[at++])} : -1; },
        fake_code_page);
    EXPECT_EQ(read.reply.name, "a.dol");
    // Five bytes of the name and the newline; the next read would give the b of the second name.
    EXPECT_EQ(at, 6u);
}

}  // namespace
}  // namespace vostrel
