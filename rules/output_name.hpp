#pragma once

// Rules for the name typed at the prompt, kept apart from the platforms'
// file calls so that every rule can be tested on any platform. Windows
// adds its own path rules (rules/windows_paths.hpp).

#include <cstddef>
#include <string_view>

namespace vostrel {

// The longest output name accepted, in characters. A longer one is refused
// rather than cut, so that the DOL never lands under a name nobody typed.
inline constexpr std::size_t output_name_max_length = 63;

// A NUL or another control character: C0 (U+0000 to U+001F), DEL (U+007F)
// or, as UTF-8, C1 (U+0080 to U+009F). No file should carry one: a NUL
// would cut the name short at the system call, and the others act on the
// terminal that shows the name.
bool has_control_character(std::string_view utf8);

// Whether the file name `name` (UTF-8, no folder) has the form of the
// short names that FAT and NTFS make up for long ones: a base of 1 to 8
// characters holding a '~' followed by a digit, and an extension of 0 to
// 3. A name of this form may open another file, one whose short name it
// is; no other name can.
bool has_short_name_form(std::string_view name);

}  // namespace vostrel
