#pragma once

#include <string_view>

#include "rules/name_word.hpp"

namespace vostrel {

// Prints one line (text and newline) and flushes it. The text is UTF-8. A
// short line needs no memory to be printed. False when it could not be
// written.
bool print_line(std::string_view text);

// From now on the lines go to standard error: standard output carries the
// DOL.
void print_lines_to_standard_error();

// Reads one word from standard input: leading white space is skipped and
// the word ends at the next white space or at end of input.
name_reply read_output_name();

// Started from Explorer, the tool has a console window of its own that
// closes when it exits: then this asks for Enter before it does, so the
// last line can be read, saying so by `line`. Does nothing anywhere else.
void pause_if_own_console(std::string_view line);

}  // namespace vostrel
