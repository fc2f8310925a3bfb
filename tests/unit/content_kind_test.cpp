#include "rules/content_kind.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {
namespace {

using namespace std::string_literals;
using bytes = std::vector<unsigned char>;

bytes of(std::string_view text) {
    return bytes(text.begin(), text.end());
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// `head`, then zeros up to `size` bytes: the binary rest of a file.
bytes padded(bytes head, std::size_t size = 64) {
    head.resize(std::max(head.size(), size), 0);
    return head;
}

bytes first(bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

// What the tool hands over: the file's first bytes, no more than the sample.
content_kind kind_of(const bytes& file) {
    return content_kind_of(file.data(), std::min(file.size(), content_sample_size));
}

// Names for failure messages.
const char* name_of(content_kind kind) {
    switch (kind) {
    case content_kind::rom:
        return "rom";
    case content_kind::text:
        return "text";
    case content_kind::png:
        return "png";
    case content_kind::jpeg:
        return "jpeg";
    case content_kind::gif:
        return "gif";
    case content_kind::pdf:
        return "pdf";
    case content_kind::elf:
        return "elf";
    case content_kind::windows_executable:
        return "windows_executable";
    case content_kind::tar:
        return "tar";
    case content_kind::bzip2:
        return "bzip2";
    case content_kind::xz:
        return "xz";
    case content_kind::zstd:
        return "zstd";
    }
    return "?";
}

void put_at(bytes& file, std::size_t at, const bytes& part) {
    std::copy(part.begin(), part.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

// A DOS stub whose e_lfanew is `offset`, with "PE\0\0" at `pe_at` when it
// fits, in a file of `size` bytes.
bytes windows_executable(std::uint32_t offset, std::size_t pe_at, std::size_t size = 0x200) {
    bytes file(size, 0);
    put_at(file, 0,
           {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF});
    put_at(file, 0x3C,
           {static_cast<unsigned char>(offset), static_cast<unsigned char>(offset >> 8),
            static_cast<unsigned char>(offset >> 16), static_cast<unsigned char>(offset >> 24)});
    put_at(file, 0x40, of("This program cannot be run in DOS mode.\r\r\n$"));
    if (pe_at + 6 <= size) {
        put_at(file, pe_at, {'P', 'E', 0, 0, 0x4C, 0x01});
    }
    return file;
}

// A tar file holding one short text: its header with `magic` at 257 and
// the checksum, plus `checksum_error`, in six octal digits led by `pad`,
// then a NUL and a blank, as tar writes it.
bytes tar_file(const bytes& magic, char pad, int checksum_error = 0) {
    bytes header(512, 0);
    put_at(header, 0, of("readme.txt"));
    put_at(header, 100, of("0000644"));
    put_at(header, 108, of("0001750"));
    put_at(header, 116, of("0001750"));
    put_at(header, 124, of("00000000015"));
    put_at(header, 136, of("14672354160"));
    header[156] = '0';
    put_at(header, 257, magic);
    put_at(header, 265, of("player"));
    put_at(header, 297, of("player"));
    int sum = 8 * ' ';
    for (const unsigned char byte : header) {
        sum += byte;
    }
    std::string field = "      \0 "s;
    int value = sum + checksum_error;
    for (std::size_t digit = 6; digit-- > 0; value /= 8) {
        field[digit] = value != 0 || digit == 5 ? static_cast<char>('0' + value % 8) : pad;
    }
    put_at(header, 148, of(field));
    bytes content = of("Hello, world\n");
    content.resize(512, 0);
    return header + content + bytes(1024, 0);
}

const bytes posix_magic{'u', 's', 't', 'a', 'r', 0, '0', '0'};
const bytes gnu_magic{'u', 's', 't', 'a', 'r', ' ', ' ', 0};

struct kind_case {
    std::string name;
    bytes file;
    content_kind kind;
};

// Keeps test listings readable: a case is named, not dumped as bytes.
void PrintTo(const kind_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<kind_case> signature_cases() {
    const content_kind rom = content_kind::rom;
    return {
        {"Png",
         padded({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'}),
         content_kind::png},
        // Sent through a text-mode copy, CR LF became LF.
        {"PngWithItsLineEndChanged",
         padded({0x89, 'P', 'N', 'G', '\n', 0x1A, '\n', 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'}), rom},
        {"JpegJfif", padded({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1}),
         content_kind::jpeg},
        {"JpegExif",
         padded({0xFF, 0xD8, 0xFF, 0xE1, 0x1C, 0x2A, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M'}),
         content_kind::jpeg},
        {"JpegOpeningWithTables", padded({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08}),
         content_kind::jpeg},
        {"JpegOpeningWithAComment", padded({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0C, 'L', 'a', 'v'}),
         content_kind::jpeg},
        {"JpegOpeningWithAFrame", padded({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08}),
         content_kind::jpeg},
        {"FfD8FfThenZero", padded({0xFF, 0xD8, 0xFF, 0x00, 0x00, 0x10}), rom},
        // RST 38h, RET C, RST 38h, then erased bytes.
        {"FfD8FfThenFill", bytes{0xFF, 0xD8} + bytes(62, 0xFF), rom},
        {"JpegMarkerWithAnEmptyLength", padded({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}), rom},
        {"JpegCutBeforeTheLength", {0xFF, 0xD8, 0xFF, 0xE0}, rom},
        {"Gif87a", padded(of("GIF87a\x40\x01\xF0")), content_kind::gif},
        {"Gif89a", padded(of("GIF89a\x40\x01\xF0")), content_kind::gif},
        {"Gif88a", padded(of("GIF88a\x40\x01\xF0")), rom},
        {"Pdf", of("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"),
         content_kind::pdf},
        {"PdfWithoutItsDash", padded(of("%PDF1.7\n")), rom},
        {"Elf64", padded({0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x3E}),
         content_kind::elf},
        {"Elf32BigEndian",
         padded({0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x14}),
         content_kind::elf},
        {"ElfOfNoClass", padded({0x7F, 'E', 'L', 'F', 0, 1, 1}), rom},
        {"ElfOfNoVersion", padded({0x7F, 'E', 'L', 'F', 1, 1, 0}), rom},
        {"ElfCutShort", {0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, rom},
        {"WindowsExecutable", windows_executable(0x80, 0x80), content_kind::windows_executable},
        {"DosProgramWithoutPe", windows_executable(0x80, 0x200), rom},
        {"PeElsewhereThanLfanewSays", windows_executable(0x80, 0x100), rom},
        {"LfanewPastTheFile", windows_executable(0x1000, 0x1000), rom},
        {"LfanewPastAnyAddress", windows_executable(0xFFFFFFFE, 0x1000), rom},
        {"MzCutBeforeLfanew", {'M', 'Z', 0x90, 0x00}, rom},
        {"PosixTar", tar_file(posix_magic, '0'), content_kind::tar},
        {"GnuTar", tar_file(gnu_magic, ' '), content_kind::tar},
        {"TarWithAWrongChecksum", tar_file(posix_magic, '0', 1), rom},
        {"UstarInZeros", padded(bytes(257, 0) + of("ustar"), 512), rom},
        {"TarCutInItsHeader", first(tar_file(posix_magic, '0'), 511), rom},
        {"Bzip2", padded(of("BZh91AY&SY\x4E\xEC\xE8\x36")), content_kind::bzip2},
        {"Bzip2OfNothing", of("BZh9\x17\x72\x45\x38\x50\x90") + bytes{0, 0, 0, 0},
         content_kind::bzip2},
        {"Bzip2OfBlockSizeZero", padded(of("BZh01AY&SY")), rom},
        {"Bzip2WithoutABlock", padded(of("BZh9")), rom},
        {"Xz", padded({0xFD, '7', 'z', 'X', 'Z', 0, 0, 0x04, 0xE6, 0xD6, 0xB4, 0x46}),
         content_kind::xz},
        {"XzWithReservedFlags", padded({0xFD, '7', 'z', 'X', 'Z', 0, 1, 0x04}), rom},
        {"XzCutInItsHeader", {0xFD, '7', 'z', 'X', 'Z', 0, 0, 0x04}, rom},
        {"XzMagicOneByteOff", padded({0xFD, '7', 'z', 'X', 'Z', 1, 0, 0x04}), rom},
        {"Zstd", padded({0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x0D, 0x69, 0x00, 0x00}),
         content_kind::zstd},
        {"ZstdWithTheReservedBit", padded({0x28, 0xB5, 0x2F, 0xFD, 0x2C, 0x0D}), rom},
        {"ZstdMagicOneByteOff", padded({0x28, 0xB5, 0x2F, 0xFC, 0x24, 0x0D}), rom},
    };
}

class ContentKindSignature : public ::testing::TestWithParam<kind_case> {};

TEST_P(ContentKindSignature, IsToldOnlyWhenWhole) {
    EXPECT_STREQ(name_of(kind_of(GetParam().file)), name_of(GetParam().kind));
}

INSTANTIATE_TEST_SUITE_P(ContentKind, ContentKindSignature, ::testing::ValuesIn(signature_cases()),
                         [](const auto& test) { return test.param.name; });

struct sample_case {
    std::string name;
    bytes file;
};

void PrintTo(const sample_case& c, std::ostream* os) {
    *os << c.name;
}

// `text` in UTF-16 after its byte order mark.
bytes utf16(std::u16string_view text, bool big_endian) {
    bytes file = big_endian ? bytes{0xFE, 0xFF} : bytes{0xFF, 0xFE};
    for (const char16_t unit : text) {
        const auto high = static_cast<unsigned char>(unit >> 8);
        const auto low = static_cast<unsigned char>(unit & 0xFF);
        file.push_back(big_endian ? high : low);
        file.push_back(big_endian ? low : high);
    }
    return file;
}

// A release's .nfo in CP437: box drawing, a logo of blocks and shades, an
// arrow glyph.
std::string cp437_nfo() {
    const std::string line = std::string(76, '\xCD');
    std::string nfo = "\xC9" + line + "\xBB\r\n";
    for (int row = 0; row < 8; ++row) {
        nfo += "\xBA   " + repeated("\xDB\xDB\xDB\xDC\xB0\xB1\xB2 ", 8) + repeated(" ", 8) +
               "\xBA\r\n";
    }
    nfo += "\xCC" + line + "\xB9\r\n";
    for (const char* text :
         {"Title.......: Wonder Boy III", "Platform....: Sega Master System",
          "Region......: Europe", "Size........: 256 KiB", "Date........: 2024-06-01", "",
          "Notes:", "  The copy was checked against two cartridges of the same", "  release.",
          "  Play it on a PAL machine for the right speed.", "",
          "Install:", "  Unpack, then load the .sms file in your emulator.", "",
          "\x10 Greetings to all who keep these games alive"}) {
        std::string row = "\xBA  " + std::string(text);
        row.resize(77, ' ');
        nfo += row + "\xBA\r\n";
    }
    nfo += "\xC8" + line + "\xBC\r\n";
    return nfo;
}

// A text longer than the sample whose sample ends `into` bytes into a
// three-byte character.
bytes cut_in_a_character(std::size_t into) {
    std::string text = repeated("Les r\xC3\xA8gles du jeu \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.\n",
                                content_sample_size / 32);
    text.resize(content_sample_size - into, '.');
    return of(text + "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\n");
}

std::vector<sample_case> text_cases() {
    // The high half of U+1F3AE lands on the last unit of the sample.
    std::u16string split_pair(content_sample_size / 2 - 2, u'a');
    for (std::size_t i = 40; i < split_pair.size(); i += 41) {
        split_pair[i] = u'\n';
    }
    split_pair += u"\U0001F3AE is a game pad.\r\n";
    return {
        {"AsciiReadme", of("Sonic the Hedgehog\n==================\n\nPress START to begin.\n"
                           "Use the D-pad to move, button 1 to jump.\n")},
        {"OneLine", of("see readme\n")},
        {"OneLineWithoutItsEnd", of("v1.0")},
        {"Utf8WithAccents", of("Pok\xC3\xA9mon \xE2\x80\x94 \xC3\x89"
                               "dition sp\xC3\xA9"
                               "ciale\n"
                               "Les r\xC3\xA8gles du jeu\xE2\x80\xA6\n")},
        {"Utf8WithBom", of("\xEF\xBB\xBFNotes de version\r\nCorrig\xC3\xA9 : le son.\r\n")},
        {"Utf8Japanese", of("\xE3\x82\xBD\xE3\x83\x8B\xE3\x83\x83\xE3\x82\xAF\xE3\x83\xBB\xE3\x82"
                            "\xB6\xE3\x83\xBB\xE3\x83\x98\xE3\x83\x83\xE3\x82\xB8\xE3\x83\x9B\xE3"
                            "\x83\x83\xE3\x82\xB0\n\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8\n")},
        {"ByteOrderMarkAlone", {0xEF, 0xBB, 0xBF}},
        {"Utf16LittleEndian",
         utf16(u"Read me first\r\nCaf\u00E9 \u2500\u2500 \u30B2\u30FC\u30E0\r\n", false)},
        {"Utf16Japanese", utf16(u"\u30BD\u30CB\u30C3\u30AF\u30FB\u30B6\u30FB\u30D8\u30C3\u30B8"
                                u"\u30DB\u30C3\u30B0\r\n\u8AAC\u660E\u66F8\r\n",
                                false)},
        {"Utf16BigEndian", utf16(u"Read me first\r\n\u00C9dition \U0001F3AE\r\n", true)},
        {"Utf16CutBetweenTheHalvesOfAPair", utf16(split_pair, false)},
        {"Latin1", of("Caf\xE9 cr\xE8me, na\xEFve fa\xE7"
                      "ade.\r\n")},
        {"Cp437Nfo", of(cp437_nfo())},
        {"AnsiArt", of("\x1B[0;1;34m\xDB\xDB\xDB\xDC\x1B[0m Welcome \x1B[33mto the board\x1B[0m\r\n"
                       "\x1B[1;31m\xB0\xB1\xB2\x1B[0m news\r\n\x1A")},
        {"HtmlPage", of("<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
                        "<title>Manual</title></head>\n<body>\n<h1>Controls</h1>\n"
                        "<p>Press button&nbsp;1 to jump.</p>\n</body>\n</html>\n")},
        {"CueSheet", of("FILE \"Game (Japan).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                        "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n"
                        "    INDEX 01 12:34:56\r\n")},
        {"XmlDat",
         of("<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
            "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n"
            "\t<header>\n\t\t<name>Sega - Master System - Mark III</name>\n\t</header>\n"
            "\t<game name=\"Alex Kidd (Europe)\">\n\t\t<rom name=\"Alex Kidd (Europe).sms\" "
            "size=\"131072\" crc=\"0123abcd\"/>\n\t</game>\n</datafile>\n")},
        {"EndingInTheFirstByteOfACharacter", of("caf\xC3")},
        {"CutInACharacterAfterItsFirstByte", cut_in_a_character(1)},
        {"CutInACharacterAfterItsSecondByte", cut_in_a_character(2)},
    };
}

class ContentKindText : public ::testing::TestWithParam<sample_case> {};

TEST_P(ContentKindText, IsText) {
    EXPECT_STREQ(name_of(kind_of(GetParam().file)), "text");
}

INSTANTIATE_TEST_SUITE_P(ContentKind, ContentKindText, ::testing::ValuesIn(text_cases()),
                         [](const auto& test) { return test.param.name; });

// A ROM laid out as a Master System game's first bytes are: the reset code,
// the handlers at 0x38 and 0x66, start-up code, the VDP's registers, tiles,
// a palette and messages, then `fill` up to `size`, with the "TMR SEGA"
// header at `header_at` unless that is 0.
bytes z80_rom(std::size_t size, std::size_t header_at, unsigned char fill = 0xFF) {
    bytes rom(size, fill);
    // DI; IM 1; LD SP,$DFF0; JP $0100
    put_at(rom, 0x0000, {0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF, 0xC3, 0x00, 0x01});
    // PUSH AF; IN A,($BF); LD ($C000),A; POP AF; EI; RET
    put_at(rom, 0x0038, {0xF5, 0xDB, 0xBF, 0x32, 0x00, 0xC0, 0xF1, 0xFB, 0xC9});
    // PUSH AF; LD A,($C001); XOR 1; LD ($C001),A; POP AF; RETN
    put_at(rom, 0x0066, {0xF5, 0x3A, 0x01, 0xC0, 0xEE, 0x01, 0x32, 0x01, 0xC0, 0xF1, 0xED, 0x45});
    // Clear the RAM, load the VDP's registers, the tiles, then wait.
    put_at(rom, 0x0100,
           {0x21, 0x00, 0xC0, 0x11, 0x01, 0xC0, 0x01, 0xEF, 0x1F, 0x36, 0x00, 0xED, 0xB0, 0x21,
            0x00, 0x02, 0x06, 0x16, 0x0E, 0xBF, 0xED, 0xB3, 0xCD, 0x00, 0x03, 0xFB, 0x18, 0xFE});
    put_at(rom, 0x0200, {0x04, 0x80, 0xA0, 0x81, 0xFF, 0x82, 0xFF, 0x83, 0xFF, 0x84, 0xFF,
                         0x85, 0xFB, 0x86, 0x00, 0x87, 0x00, 0x88, 0x00, 0x89, 0xFF, 0x8A});
    // LD HL,$0400; LD DE,$4000; LD C,$BF; OUT (C),E; OUT (C),D; LD BC,$08BE...
    put_at(rom, 0x0300, {0x21, 0x00, 0x04, 0x11, 0x00, 0x40, 0x0E, 0xBF, 0xED, 0x59,
                         0xED, 0x51, 0x01, 0xBE, 0x08, 0xED, 0xB3, 0x10, 0xFC, 0xC9});
    // Tiles of four bit planes, two of them empty.
    for (std::size_t row = 0; row < 0x200; ++row) {
        const auto line = static_cast<unsigned char>((row * 37 + (row >> 3) * 11) & 0x7E);
        put_at(rom, 0x0400 + row * 4, {line, 0x00, line, 0x00});
    }
    put_at(rom, 0x0C00, {0x00, 0x3F, 0x30, 0x0C, 0x03, 0x15, 0x2A, 0x05, 0x10, 0x20});
    put_at(rom, 0x0C20, of("PRESS START BUTTON\0(C) SEGA 1988\0"s));
    if (header_at != 0) {
        put_at(rom, header_at, of("TMR SEGA\xFF\xFF\x1A\x7C\x26\x70\x00\x4C"s));
    }
    return rom;
}

bytes filled(std::size_t size, unsigned char byte) {
    return bytes(size, byte);
}

// UTF-16 text with `unit` in it, long enough that one stray control
// would pass.
bytes utf16_around(char16_t unit) {
    std::u16string text = u"Read me first";
    text += unit;
    for (int line = 0; line < 4; ++line) {
        text += u", then play the game.\r\n";
    }
    return utf16(text, false);
}

std::vector<sample_case> rom_cases() {
    constexpr std::size_t kib = 1024;
    bytes pattern(256 * kib);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<unsigned char>((i * 7 + (i >> 8)) & 0xFF);
    }
    std::mt19937 engine(20240601);
    bytes noise(content_sample_size);
    for (unsigned char& byte : noise) {
        byte = static_cast<unsigned char>(engine() >> 24);
    }
    // Messages ended by zeros fill the first bank after the reset code.
    bytes messages = z80_rom(32 * kib, 0x7FF0);
    for (std::size_t at = 0x100; at + 40 < content_sample_size; at += 40) {
        put_at(messages, at, of("YOU HAVE FOUND THE MIRACLE BALL!\0\0\0\0\0\0\0\0"s));
    }
    // LD A,(HL); INC HL; LD H,(HL); LD L,A; LD A,(HL); INC HL; LD D,(HL);
    // LD E,A; LD A,(DE); LD (HL),A; INC HL; INC DE; DJNZ -12; RET: nearly
    // all printable bytes.
    const bytes copy_loop{0x7E, 0x23, 0x66, 0x6F, 0x7E, 0x23, 0x56, 0x5F,
                          0x1A, 0x77, 0x23, 0x13, 0x10, 0xF4, 0xC9};
    // Printable and high bytes in turn, without a blank.
    bytes printable_fill(content_sample_size);
    for (std::size_t i = 0; i < printable_fill.size(); ++i) {
        printable_fill[i] = static_cast<unsigned char>("GHT\xA5"[i % 4]);
    }
    // A game that keeps its messages right after a jump past its handlers,
    // with no zero in its first bank: DI; IM 1; JP $1010, 0xFF to the
    // messages, then lines of text to the end of the sample.
    bytes jump_to_messages{0xF3, 0xED, 0x56, 0xC3, 0x10, 0x10};
    jump_to_messages.resize(256, 0xFF);
    while (jump_to_messages.size() < content_sample_size) {
        jump_to_messages = jump_to_messages + of("PRESS START BUTTON\r\nGAME OVER\r\n"s);
    }
    // Code with no zero byte, then the text it shows.
    bytes code_then_text(256);
    for (unsigned char& byte : code_then_text) {
        byte = static_cast<unsigned char>(engine() % 255 + 1);
    }
    while (code_then_text.size() < content_sample_size) {
        code_then_text = code_then_text + of("THE MIRACLE BALL IS YOURS. "s);
    }
    return {
        {"JumpToMessagesPastFill", jump_to_messages},
        {"CodeWithoutZerosThenText", code_then_text},
        {"Sms32KibWithHeader", z80_rom(32 * kib, 0x7FF0)},
        {"Sms16KibWithHeader", z80_rom(16 * kib, 0x3FF0)},
        {"Sms8KibWithHeader", z80_rom(8 * kib, 0x1FF0)},
        {"JapaneseWithoutHeader", z80_rom(32 * kib, 0)},
        {"GameGear4MibZeroFilled", z80_rom(4096 * kib, 0x7FF0, 0x00)},
        {"WithACopierHeader", bytes(512, 0) + z80_rom(128 * kib, 0x7FF0)},
        {"AllZeros", filled(32 * kib, 0x00)},
        {"Erased", filled(32 * kib, 0xFF)},
        {"ErasedAndSmall", filled(100, 0xFF)},
        {"Pattern", pattern},
        {"RandomBytes", noise},
        {"MessagesEndedByZeros", messages},
        {"CopyLoopOfPrintableOpcodes", copy_loop},
        // RST 38h; CP n, and RST 28h; CP E; CP A: openings that read as
        // byte order marks.
        {"OpeningLikeUtf16LittleEndian", bytes{0xFF, 0xFE} + z80_rom(32 * kib, 0x7FF0)},
        {"OpeningLikeUtf16BigEndian", bytes{0xFE, 0xFF} + z80_rom(32 * kib, 0x7FF0)},
        {"OpeningLikeUtf8", bytes{0xEF, 0xBB, 0xBF} + z80_rom(32 * kib, 0x7FF0)},
        {"Empty", {}},
        // What text is not.
        // One NUL is fewer than the controls a text may hold, but no text has it.
        {"TextWithANul", of(repeated("Press START to begin.\n", 4) + "\0Use the D-pad.\n"s)},
        {"TextStruckOverWithBackspaces", of(repeated("N\bNA\bAM\bME\bE\n     vostrel\n", 4))},
        {"HighFillWithSomeLetters", of(repeated("\xE5\xE5\xE5\xE5\xE5\xE5 A", 512))},
        {"PrintableFillWithoutABlank", printable_fill},
        // Well-formed in form only: C1 controls, overlong forms, surrogates.
        {"Utf8OfC1Controls", of(repeated("\xC2\x85\xC2\x9B a", 100))},
        {"Utf8OverlongForms", of(repeated("\xE0\x80\xAF\xF0\x80\x80\xAF a", 100))},
        {"Utf8Surrogates", of(repeated("\xED\xA0\x80\xED\xBF\xBF a", 100))},
        {"Utf8PastU10FFFF", of(repeated("\xF4\x90\x80\x80 a", 100))},
        // One unit that no text holds, in a line of text.
        {"Utf16WithANul", utf16_around(0x0000)},
        {"Utf16WithALoneLowSurrogate", utf16_around(0xDC00)},
        {"Utf16WithALoneHighSurrogate", utf16_around(0xD800)},
        {"Utf16WithUFFFF", utf16_around(0xFFFF)},
        {"Utf16WithUFFFE", utf16_around(0xFFFE)},
        {"Utf16StruckOverWithBackspaces", utf16(u"N\bNA\bAM\bME\bE\r\n     vostrel\r\n", false)},
        // The file ends there: no sample cut it.
        {"Utf16WithAHighSurrogateAtTheEnd",
         utf16(std::u16string(u"Read me first, then play. ") + char16_t{0xD800}, false)},
        {"Utf16OfOddLength", utf16(u"text", false) + bytes{'x'}},
        {"Utf16OfPrivateUse", utf16(std::u16string(200, char16_t{0xE012}) + u"\r\n", true)},
    };
}

class ContentKindRom : public ::testing::TestWithParam<sample_case> {};

TEST_P(ContentKindRom, IsTakenAsARom) {
    EXPECT_STREQ(name_of(kind_of(GetParam().file)), "rom");
}

INSTANTIATE_TEST_SUITE_P(ContentKind, ContentKindRom, ::testing::ValuesIn(rom_cases()),
                         [](const auto& test) { return test.param.name; });

TEST(ContentKind, LooksNoFurtherThanTheSample) {
    // Text up to the end of the sample, binary past it.
    const bytes file = first(of(repeated("All work and no play.\n", content_sample_size / 22 + 1)),
                             content_sample_size) +
                       bytes(100, 0);
    EXPECT_STREQ(name_of(content_kind_of(file.data(), file.size())), "text");
    // A PE header past the sample is not seen.
    const bytes far = windows_executable(0x2000, 0x2000, 0x4000);
    EXPECT_STREQ(name_of(content_kind_of(far.data(), far.size())), "rom");
}

TEST(ContentKind, ArchivesTheToolDoesNotRead) {
    for (const content_kind kind :
         {content_kind::tar, content_kind::bzip2, content_kind::xz, content_kind::zstd}) {
        EXPECT_TRUE(is_unread_archive(kind)) << name_of(kind);
    }
    for (const content_kind kind : {content_kind::rom, content_kind::text, content_kind::png,
                                    content_kind::pdf, content_kind::windows_executable}) {
        EXPECT_FALSE(is_unread_archive(kind)) << name_of(kind);
    }
}

}  // namespace
}  // namespace vostrel
