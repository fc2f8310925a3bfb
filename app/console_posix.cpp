#include <cstdio>

#include "app/console.hpp"
#include "app/interrupt.hpp"
#include "app/name_word.hpp"

namespace vostrel {
namespace {

// The next byte of standard input, or -1 at its end or once an interrupt
// has come (the handler makes a blocked read return).
int next_byte() {
    if (interrupt_requested != 0) {
        return -1;
    }
    const int c = std::getchar();
    return c == EOF || interrupt_requested != 0 ? -1 : c;
}

name_reply read_name() {
    const byte_word word = read_byte_word({}, next_byte(), next_byte, output_name_max_length);
    if (word.too_long) {
        // No need to read the rest of an over-long word.
        return {name_status::too_long, {}};
    }
    if (word.after != -1) {
        (void)std::ungetc(word.after, stdin);
    }
    if (word.bytes.empty()) {
        return {name_status::none, {}};
    }
    return {name_status::ok, word.bytes};
}

}  // namespace

void print_line(const std::string& text) {
    // Standard output is the only channel there is: if it fails, no one
    // could be told.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

name_reply read_output_name() {
    name_reply reply = read_name();
    if (interrupt_requested != 0) {
        return {name_status::interrupted, {}};
    }
    return reply;
}

void pause_if_own_console() {}

}  // namespace vostrel
