#pragma once

// Windows's rules for paths, for every path the tool opens or creates there
// and not only the output's name. Plain string work, so that the rules are
// tested on any platform.

#include <string>
#include <string_view>

namespace vostrel {

// Whether Windows can hold `utf8` as a path, after Microsoft's naming
// rules: no control character; none of < > : " | ? * (but the colon of a
// drive, as in C:\dols); no component that ends in a dot or a space, which
// Windows would silently strip ("." and ".." aside); no reserved device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and the superscript-digit
// forms, CONIN$, CONOUT$), with or without an extension.
bool valid_windows_name(std::string_view utf8);

// The form of an absolute Windows path that lifts the MAX_PATH limit:
// C:\x becomes \\?\C:\x and \\server\share\x becomes \\?\UNC\server\share\x.
// Forward slashes become backslashes and "." and ".." components are
// resolved first, since Windows takes a \\?\ path literally. A path already
// in that form, or one that is not absolute, is returned as it was.
std::wstring extended_length_path(const std::wstring& absolute);

}  // namespace vostrel
