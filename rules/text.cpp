/*
 * Decodes UTF-8 and UTF-16 one code point at a time and builds case folding, console escaping,
 * counting and conversion on top of that. The loops share one pattern: a decoder takes an index,
 * moves it past what it read and returns nothing for malformed input, and each caller decides what
 * that means. Folding keeps the malformed text, escaping spells it out, and validation and
 * conversion refuse it. The two decoders differ on failure: the UTF-16 one has already moved the
 * index, the UTF-8 one has not.
 */
#include "rules/text.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "rules/case_folding.hpp"

namespace vostrel {
namespace {

// The code point that starts `utf16` at `i`, and `i` moved past it;
// nothing, with `i` moved past it, when the unit there is a surrogate that
// stands alone.
std::optional<std::uint32_t> decode_utf16(std::u16string_view utf16, std::size_t& i) {
    // The caller makes sure that i is inside the text. Moving i before any test means a loop
    // advances even over a lone surrogate.
    const char16_t unit = utf16[i++];
    if (is_high_surrogate(unit) && i < utf16.size() && is_low_surrogate(utf16[i])) {
        const std::uint32_t high = unit - 0xD800u;
        const std::uint32_t low = utf16[i++] - 0xDC00u;
        // Each half carries ten bits: D83D DE00 gives 0x3D and 0x200, which join to 0xF600, and
        // adding 0x10000 makes U+1F600.
        return 0x10000 + ((high << 10) | low);
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        return std::nullopt;
    }
    return unit;
}

void append_utf16(std::u16string& out, std::uint32_t code_point) {
    if (code_point < 0x10000) {
        out.push_back(static_cast<char16_t>(code_point));
    } else {
        // The reverse of decode_utf16: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
        // D83D and whose lower ten, 0x200, give DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
    }
}

// The range picks the length, and each byte after the first takes six bits: U+00E9 becomes C3 A9.
// The value is not checked, so it has to come from a decoder or the folding table.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// A code point's simple case folding. Most names are ASCII, which needs no
// table.
std::uint32_t folding_of(std::uint32_t c) {
    if (c < 0x80) {
        return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    }
    return simple_case_folding(c);
}

// Characters that act on a terminal, or on the order and the lines of the
// text around them, rather than being shown: C1 controls, the line and
// paragraph separators, and the marks, embeddings, overrides and isolates
// of bidirectional text.
bool acts_on_console(std::uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Writes exactly `digits` digits, highest first, padded with zeros; higher bits of the value would
// be dropped.
void append_hex(std::string& out, std::uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(hex[(value >> shift) & 0xF]);
    }
}

void append_byte_escape(std::string& out, unsigned char byte) {
    out += "\\x";
    append_hex(out, byte, 2);
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
    out += "\\u{";
    // Four digits are enough: the characters acts_on_console picks and lone surrogates all lie
    // below 0x10000.
    append_hex(out, code_point, 4);
    out.push_back('}');
}

// One code point of text, escaped when a console would not show it.
void append_shown(std::string& out, std::uint32_t c) {
    switch (c) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case 0x1B:
        out += "\\e";
        return;
    default:
        break;
    }
    // The controls with a short spelling have returned by now; the rest of C0, and DEL, take the
    // \xHH form.
    if (c < 0x20 || c == 0x7F) {
        append_byte_escape(out, static_cast<unsigned char>(c));
    } else if (acts_on_console(c)) {
        append_code_point_escape(out, c);
    } else {
        append_utf8(out, c);
    }
}

}  // namespace

// Needs i < text.size(), since the first byte is read without a test.
std::optional<std::uint32_t> decode_utf8(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    // The lowest code point that needs this length. C0 80 has the shape of a two-byte sequence but
    // decodes to 0, below 0x80, so it is refused as overlong.
    std::uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1Fu;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0Fu;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, so that a sequence cut off at the end of the text is never read
    // past it.
    if (text.size() - i < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (!is_utf8_continuation(text[i + k])) {
            return std::nullopt;
        }
        code_point = (code_point << 6) | (next & 0x3Fu);
    }
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return std::nullopt;
    }
    // The index moves only here and in the ASCII case, so after a failure the caller still stands
    // on the offending byte.
    i += length;
    return code_point;
}

std::string folded_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::optional<std::uint32_t> c = decode_utf8(utf8, i);
        if (!c) {
            // One malformed byte drops the folding done so far: the whole name comes back
            // unchanged, not folded in part.
            return std::string(utf8);
        }
        append_utf8(out, folding_of(*c));
    }
    return out;
}

std::u16string folded_case(std::u16string_view utf16) {
    std::u16string out;
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        // Kept because decode_utf16 moves i even when it fails, and the lone unit is then copied
        // from here.
        const std::size_t start = i;
        if (const std::optional<std::uint32_t> c = decode_utf16(utf16, i)) {
            append_utf16(out, folding_of(*c));
        } else {
            out.push_back(utf16[start]);
        }
    }
    return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Two names that are not UTF-8 are equal only when their bytes are the same, as neither gets
    // folded.
    return folded_case(a) == folded_case(b);
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
    return folded_case(a) == folded_case(b);
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!decode_utf8(bytes, i)) {
            return false;
        }
    }
    return true;
}

std::string escaped_for_console(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (const std::optional<std::uint32_t> c = decode_utf8(bytes, i)) {
            append_shown(out, *c);
        } else {
            // One byte at a time: the text after it may still be text.
            append_byte_escape(out, static_cast<unsigned char>(bytes[i++]));
        }
    }
    return out;
}

std::string escaped_for_console(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) {
        // The failed decode has already moved i past the lone surrogate, so its value is fetched
        // through start.
        const std::size_t start = i;
        if (const std::optional<std::uint32_t> c = decode_utf16(utf16, i)) {
            append_shown(out, *c);
        } else {
            append_code_point_escape(out, utf16[start]);
        }
    }
    return out;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        // Each sequence has one byte that is not a continuation, so counting those counts code
        // points. This holds only for well-formed input, which is not checked here.
        if (!is_utf8_continuation(c)) {
            ++count;
        }
    }
    return count;
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        if (!is_utf8_continuation(c)) {
            // A first byte of 0xF0 or more starts a four-byte sequence, a code point past U+FFFF,
            // which takes a surrogate pair in UTF-16.
            units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    std::size_t i = 0;
    while (i < utf16.size()) {
        const std::optional<std::uint32_t> c = decode_utf16(utf16, i);
        if (!c) {
            // What was converted up to here is discarded; the caller never gets part of a name.
            return std::nullopt;
        }
        append_utf8(out, *c);
    }
    return out;
}

std::size_t code_point_count(std::u16string_view utf16) {
    std::size_t count = 0;
    for (const char16_t unit : utf16) {
        // Skipping the second half counts a pair once, through its first half.
        if (!is_low_surrogate(unit)) {
            ++count;
        }
    }
    return count;
}

std::string grouped_digits(std::uint64_t number) {
    std::string digits = std::to_string(number);
    // Working from the right leaves the positions still to come unshifted: 1234567 becomes
    // 1234,567 and then 1,234,567. Stopping at 3 keeps 524288 from getting a comma in front.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

}  // namespace vostrel
