#include <cstdio>

#include "app/console.hpp"
#include "app/interrupt.hpp"

namespace vostrel {
namespace {

// The C locale's white space, whatever locale is set.
bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The next byte of standard input, or EOF at its end or once an interrupt
// has come (the handler makes a blocked read return).
int next_byte() {
    if (interrupt_requested != 0) {
        return EOF;
    }
    const int c = std::getchar();
    return interrupt_requested != 0 ? EOF : c;
}

name_reply read_name() {
    // Bytes read while looking for a byte-order mark that turned out not
    // to be one; they are the start of the input.
    std::string pending;
    int c = next_byte();
    // A UTF-8 byte-order mark, as Windows editors write, is not part of
    // the name.
    static constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};
    for (const unsigned char expected : bom) {
        if (c != expected) {
            break;
        }
        pending.push_back(static_cast<char>(c));
        c = next_byte();
    }
    if (pending.size() == sizeof bom) {
        pending.clear();
    }
    // What is pending cannot be white space, so the word starts with it.
    if (pending.empty()) {
        while (c != EOF && is_space(c)) {
            c = next_byte();
        }
    }
    name_reply reply{name_status::none, pending};
    while (c != EOF && !is_space(c)) {
        if (reply.name.size() >= output_name_max_length) {
            // No need to read the rest of an over-long word.
            return {name_status::too_long, {}};
        }
        reply.name.push_back(static_cast<char>(c));
        c = next_byte();
    }
    if (c != EOF) {
        (void)std::ungetc(c, stdin);
    }
    if (!reply.name.empty()) {
        reply.status = name_status::ok;
    }
    return reply;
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
