#pragma once

// Strict conversions between the encodings a name can arrive in. Nothing
// is replaced by U+FFFD: text that is not what it claims to be is refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Code points in well-formed UTF-8.
std::size_t code_point_count(std::string_view utf8);

// UTF-16 to UTF-8; nothing when a surrogate stands alone.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

// Code points in UTF-16: a surrogate pair is one.
std::size_t code_point_count(std::u16string_view utf16);

// Whether two UTF-8 names are the same but for case, as FAT and exFAT
// compare them: letters of the Latin, Greek and Cyrillic alphabets in
// either case alike. Bytes that are not UTF-8 must be equal.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace vostrel
