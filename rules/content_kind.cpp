#include "rules/content_kind.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "rules/text.hpp"

namespace vostrel {
namespace {

// Whether data[offset..) holds `expected`, all of it within the sample.
bool holds_at(const unsigned char* data, std::size_t size, std::size_t offset,
              std::initializer_list<unsigned char> expected) {
    return offset <= size && size - offset >= expected.size() &&
           std::equal(expected.begin(), expected.end(), data + offset);
}

bool is_jpeg(const unsigned char* data, std::size_t size) {
    // A Z80 ROM may well open with FF (RST 38h): the marker after SOI must
    // be one that starts real JPEG files, and its segment's length must
    // count at least its own two bytes.
    if (!holds_at(data, size, 0, {0xFF, 0xD8, 0xFF}) || size < 6) {
        return false;
    }
    const unsigned char marker = data[3];
    const bool opening = (marker >= 0xE0 && marker <= 0xEF) ||                // APPn: JFIF, Exif...
                         (marker >= 0xC0 && marker <= 0xC4) ||                // SOFn, DHT
                         marker == 0xDB || marker == 0xDD || marker == 0xFE;  // DQT, DRI, COM
    return opening && ((data[4] << 8) | data[5]) >= 2;
}

bool is_elf(const unsigned char* data, std::size_t size) {
    // The whole of e_ident: a 32- or 64-bit class, either byte order, and
    // version 1, the only one there is.
    return holds_at(data, size, 0, {0x7F, 'E', 'L', 'F'}) && size >= 16 &&
           (data[4] == 1 || data[4] == 2) && (data[5] == 1 || data[5] == 2) && data[6] == 1;
}

bool is_windows_executable(const unsigned char* data, std::size_t size) {
    // "MZ" alone is any DOS program, or two bytes of Z80 code: the PE
    // header that e_lfanew points at must be in the sample too.
    if (!holds_at(data, size, 0, {'M', 'Z'}) || size < 0x40) {
        return false;
    }
    const std::uint32_t offset = std::uint32_t{data[0x3C]} | (std::uint32_t{data[0x3D]} << 8) |
                                 (std::uint32_t{data[0x3E]} << 16) |
                                 (std::uint32_t{data[0x3F]} << 24);
    return holds_at(data, size, offset, {'P', 'E', 0, 0});
}

bool is_tar(const unsigned char* data, std::size_t size) {
    constexpr std::size_t header_size = 512;
    constexpr std::size_t checksum_at = 148;
    constexpr std::size_t checksum_size = 8;
    // POSIX's "ustar\0" or old GNU tar's "ustar  \0", then a checksum that
    // adds up: a stray "ustar" in a ROM does not make it an archive.
    if (size < header_size ||
        !(holds_at(data, size, 257, {'u', 's', 't', 'a', 'r', 0}) ||
          holds_at(data, size, 257, {'u', 's', 't', 'a', 'r', ' ', ' ', 0}))) {
        return false;
    }
    // The sum of the header's bytes with the checksum field taken as
    // blanks; some old tars added the bytes as signed chars.
    std::int64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < header_size; ++i) {
        const bool in_field = i >= checksum_at && i < checksum_at + checksum_size;
        const int byte = in_field ? ' ' : data[i];
        unsigned_sum += byte;
        signed_sum += byte >= 0x80 ? byte - 0x100 : byte;
    }
    // The field: octal digits, maybe after blanks, ended by NULs or blanks.
    std::size_t i = checksum_at;
    const std::size_t end = checksum_at + checksum_size;
    while (i < end && data[i] == ' ') {
        ++i;
    }
    std::int64_t stored = 0;
    const std::size_t digits_at = i;
    while (i < end && data[i] >= '0' && data[i] <= '7') {
        stored = stored * 8 + (data[i] - '0');
        ++i;
    }
    if (i == digits_at) {
        return false;
    }
    for (; i < end; ++i) {
        if (data[i] != 0 && data[i] != ' ') {
            return false;
        }
    }
    return stored == unsigned_sum || stored == signed_sum;
}

bool is_bzip2(const unsigned char* data, std::size_t size) {
    // "BZh" and the block size are plain ASCII: the magic of the first
    // block, or of the stream's end when it has no block, must follow.
    // Every bzip2 file is longer than this.
    return holds_at(data, size, 0, {'B', 'Z', 'h'}) && data[3] >= '1' && data[3] <= '9' &&
           (holds_at(data, size, 4, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
            holds_at(data, size, 4, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90}));
}

bool is_xz(const unsigned char* data, std::size_t size) {
    // The stream flags after the magic: a first byte of zero and a check
    // type below 16.
    return holds_at(data, size, 0, {0xFD, '7', 'z', 'X', 'Z', 0}) && size >= 12 && data[6] == 0 &&
           (data[7] & 0xF0) == 0;
}

bool is_zstd(const unsigned char* data, std::size_t size) {
    // The frame header's descriptor follows the magic, its bit 3 reserved
    // and zero.
    return holds_at(data, size, 0, {0x28, 0xB5, 0x2F, 0xFD}) && size >= 5 && (data[4] & 0x08) == 0;
}

// Controls that text holds: tab, LF, VT, FF, CR, DOS's end of file (0x1A)
// and ESC, which ANSI art is full of.
bool is_text_control(unsigned unit) {
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x1A || unit == 0x1B;
}

bool is_printable_ascii(unsigned unit) {
    return unit >= 0x20 && unit < 0x7F;
}

// The length of the well-formed UTF-8 sequence of a code point past ASCII
// that starts at data[i], or 0 when there is none there: not UTF-8 (a
// sequence cut off by the end of the sample included), or a C1 control,
// which no text holds.
std::size_t utf8_sequence_at(const unsigned char* data, std::size_t size, std::size_t i) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t end = i;
    const std::optional<std::uint32_t> code_point = decode_utf8(text, end);
    return code_point && *code_point > 0x9F ? end - i : 0;
}

// A text file is text from its first byte, while a ROM opens with the code
// the Z80 runs at reset and the handlers it jumps to, padded with zeros or
// 0xFF: within its first 32 bytes a ROM has a zero, an 0xFF or a control
// byte that text lacks, or mostly bytes no text opens with. Text opens
// with printable ASCII, the controls it holds, well-formed UTF-8, or
// CP437's box drawing and blocks, as an .nfo's art does.
bool opens_as_text(const unsigned char* data, std::size_t size) {
    const std::size_t window = std::min<std::size_t>(size, 32);
    std::size_t texty = 0;
    std::size_t i = 0;
    while (i < window) {
        const unsigned char byte = data[i];
        if (byte == 0xFF || (byte < 0x20 && !is_text_control(byte)) || byte == 0x7F) {
            return false;
        }
        const std::size_t length = utf8_sequence_at(data, size, i);
        if (length != 0) {
            texty += std::min(length, window - i);
            i += length;
            continue;
        }
        if (is_printable_ascii(byte) || is_text_control(byte) || (byte >= 0xB0 && byte <= 0xDF)) {
            ++texty;
        }
        ++i;
    }
    return texty * 4 >= window * 3;
}

// Text in bytes: ASCII, UTF-8, or a code page such as Latin-1 or CP437.
//
// Z80 code is full of zero bytes (addresses, counts, NOPs) and of opcodes
// below 0x20 (DJNZ, JR, LD B/C/D/E, INC/DEC), so text has no NUL and at
// most one control in 64 bytes other than the ones text holds: a few of
// CP437's glyphs (0x01 smileys, 0x10 arrows) pass in an .nfo, code does
// not. Bytes 0x80-0xFF outside UTF-8 may be CP437 box art or Latin-1
// letters as well as ROM fill, so they count neither way; but more than
// half of the bytes must be printable ASCII, the allowed controls or
// well-formed UTF-8, which high-byte fill (0xFF of an erased ROM) never
// is. Text of 256 bytes or more has a blank or a line break somewhere,
// which a fill pattern that mixes ASCII and high bytes lacks. Last, a ROM
// that holds its strings near its start is told by its opening bytes, and
// by its 0xFF fill: text has hardly any 0xFF (a Latin-1 ÿ, a CP437
// non-breaking space), so more than one byte in a hundred is no text.
bool is_byte_text(const unsigned char* data, std::size_t size) {
    if (!opens_as_text(data, size)) {
        return false;
    }
    std::size_t printable = 0;
    std::size_t stray_controls = 0;
    std::size_t fill = 0;
    bool blank = false;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char byte = data[i];
        if (byte == 0) {
            return false;
        }
        if (byte < 0x80) {
            if (is_printable_ascii(byte) || is_text_control(byte)) {
                ++printable;
            } else {
                ++stray_controls;
            }
            blank = blank || byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
            ++i;
        } else if (const std::size_t length = utf8_sequence_at(data, size, i); length != 0) {
            printable += length;
            i += length;
        } else {
            fill += byte == 0xFF ? 1U : 0U;
            ++i;
        }
    }
    return stray_controls * 64 <= size && printable * 2 > size && (blank || size < 256) &&
           fill * 100 <= size;
}

// Code points that text is written in: the scripts, punctuation, symbols
// and box drawing below U+A000, Hangul, CJK compatibility ideographs and
// the fullwidth forms. Private use and the rarer blocks are left out.
bool is_familiar_unit(unsigned unit) {
    return (unit >= 0xA0 && unit < 0xA000) || (unit >= 0xAC00 && unit <= 0xD7A3) ||
           (unit >= 0xF900 && unit <= 0xFAFF) || (unit >= 0xFF00 && unit <= 0xFFEF);
}

// UTF-16 after its byte order mark, which bytes of code seldom open with
// and which makes the NUL halves of ASCII no sign of code. Each unit is
// judged: no NUL, no U+FFFE or U+FFFF, no surrogate out of a pair but a
// high one that the end of a cut sample parts from its low one, controls
// as rare as in byte text. Text in UTF-16 is nearly all letters of some
// script, so three units in four must be familiar ones.
bool is_utf16_text(const unsigned char* data, std::size_t size, bool big_endian, bool cut) {
    if (size % 2 != 0) {
        return false;
    }
    const std::size_t units = size / 2;
    const auto unit_at = [&](std::size_t i) {
        const unsigned first = data[2 * i];
        const unsigned second = data[2 * i + 1];
        return big_endian ? (first << 8) | second : (second << 8) | first;
    };
    std::size_t familiar = 0;
    std::size_t stray_controls = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned unit = unit_at(i);
        if (unit == 0 || unit == 0xFFFE || unit == 0xFFFF || is_low_surrogate(unit)) {
            return false;
        }
        if (is_high_surrogate(unit)) {
            if (i + 1 == units) {
                if (!cut) {
                    return false;
                }
                break;
            }
            if (!is_low_surrogate(unit_at(i + 1))) {
                return false;
            }
            familiar += 2;
            ++i;
        } else if (is_printable_ascii(unit) || is_text_control(unit) || is_familiar_unit(unit)) {
            ++familiar;
        } else if (unit < 0xA0) {
            ++stray_controls;
        }
    }
    return stray_controls * 64 <= units && familiar * 4 >= units * 3;
}

bool is_text(const unsigned char* data, std::size_t size, bool cut) {
    // A byte order mark alone is an empty text file.
    if (holds_at(data, size, 0, {0xEF, 0xBB, 0xBF})) {
        return size == 3 || is_byte_text(data + 3, size - 3);
    }
    if (holds_at(data, size, 0, {0xFF, 0xFE})) {
        return is_utf16_text(data + 2, size - 2, false, cut);
    }
    if (holds_at(data, size, 0, {0xFE, 0xFF})) {
        return is_utf16_text(data + 2, size - 2, true, cut);
    }
    return is_byte_text(data, size);
}

}  // namespace

content_kind content_kind_of(const unsigned char* data, std::size_t size) {
    // A sample as long as the most we look at may have been cut from a
    // longer file, in the middle of a character.
    const bool cut = size >= content_sample_size;
    size = std::min(size, content_sample_size);
    if (holds_at(data, size, 0, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
        return content_kind::png;
    }
    if (is_jpeg(data, size)) {
        return content_kind::jpeg;
    }
    if (holds_at(data, size, 0, {'G', 'I', 'F', '8', '7', 'a'}) ||
        holds_at(data, size, 0, {'G', 'I', 'F', '8', '9', 'a'})) {
        return content_kind::gif;
    }
    if (holds_at(data, size, 0, {'%', 'P', 'D', 'F', '-'})) {
        return content_kind::pdf;
    }
    if (is_elf(data, size)) {
        return content_kind::elf;
    }
    if (is_windows_executable(data, size)) {
        return content_kind::windows_executable;
    }
    if (is_tar(data, size)) {
        return content_kind::tar;
    }
    if (is_bzip2(data, size)) {
        return content_kind::bzip2;
    }
    if (is_xz(data, size)) {
        return content_kind::xz;
    }
    if (is_zstd(data, size)) {
        return content_kind::zstd;
    }
    if (is_text(data, size, cut)) {
        return content_kind::text;
    }
    return content_kind::rom;
}

bool is_unread_archive(content_kind kind) {
    return kind == content_kind::tar || kind == content_kind::bzip2 || kind == content_kind::xz ||
           kind == content_kind::zstd;
}

}  // namespace vostrel
