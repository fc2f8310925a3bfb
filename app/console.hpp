#pragma once

#include <string>
#include <string_view>

namespace vostrel {

// Prints one line (text and newline) and flushes it. The text is UTF-8. A
// short line needs no memory to be printed.
void print_line(std::string_view text);

// `invalid`: the input could not be decoded as text; `interrupted`: Ctrl-C
// came while the name was being read (Windows; on POSIX the signal's
// default ends the run there).
enum class name_status { ok, none, too_long, invalid, interrupted };

struct name_reply {
    name_status status;
    std::string name;  // UTF-8
};

// Reads one word from standard input: leading white space is skipped and
// the word ends at the next white space or at end of input.
name_reply read_output_name();

// Started from Explorer, the tool has a console window of its own that
// closes when it exits: then this asks for Enter before it does, so the
// last line can be read. Does nothing anywhere else.
void pause_if_own_console();

}  // namespace vostrel
