#pragma once

// Strict conversions between the encodings a name can arrive in. Nothing
// is replaced by U+FFFD: text that is not what it claims to be is refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Bytes as a console line may carry them: controls, separators,
// bidirectional controls and bytes that are not UTF-8 spelt out (\n, \e,
// \xHH, \u{HHHH}), so that a crafted file name can neither forge a line
// nor hide part of itself.
std::string escaped_for_console(std::string_view bytes);

// The same for UTF-16, as Windows names files: a surrogate that stands
// alone, which is not text, becomes \u{HHHH} too.
std::string escaped_for_console(std::u16string_view utf16);

// The code point that starts `text` at `i`, and `i` moved past it; nothing,
// with `i` where it was, when the bytes there are not well-formed UTF-8: a
// stray continuation byte, an overlong form, a surrogate, or anything past
// U+10FFFF.
std::optional<std::uint32_t> decode_utf8(std::string_view text, std::size_t& i);

// Whether a UTF-16 unit is the first or the second of a surrogate pair.
constexpr bool is_high_surrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether `byte` continues a UTF-8 sequence rather than starting one.
inline bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Code points in well-formed UTF-8.
std::size_t code_point_count(std::string_view utf8);

// UTF-16 units of well-formed UTF-8: one per code point, two past U+FFFF.
std::size_t utf16_length(std::string_view utf8);

// UTF-16 to UTF-8; nothing when a surrogate stands alone.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

// Code points in UTF-16: a surrogate pair is one.
std::size_t code_point_count(std::u16string_view utf16);

// A name as the tool compares names ignoring case: Unicode's simple case
// folding, one code point for one, as FAT, exFAT and Windows fold names
// (U+00DF is not "ss"). Text that is not UTF-8 comes back as it is, so
// that it matches only itself.
std::string folded_case(std::string_view utf8);

// The same for UTF-16, as Windows names files; a surrogate that stands
// alone stays as it is.
std::u16string folded_case(std::u16string_view utf16);

// Whether two names are the same but for case: their folded forms are
// equal.
bool equal_ignoring_case(std::string_view a, std::string_view b);
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b);

// A number as the lines give sizes, its digits in groups of three:
// "524,288".
std::string grouped_digits(std::uint64_t number);

}  // namespace vostrel
