#include "system/console.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rules/name_word.hpp"
#include "rules/output_name.hpp"
#include "system/process.hpp"

namespace vostrel {
namespace {

// The next byte of standard input, or -1 at its end or once an interrupt
// has come (the handler makes a blocked read return). One byte at a time:
// whatever follows the name stays unread for the next program that reads
// the same pipe or terminal. A name is a few dozen bytes, so this costs
// nothing.
int next_byte() {
    for (;;) {
        if (interrupt_requested != 0) {
            return -1;
        }
        unsigned char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 1) {
            return c;
        }
        if (got == 0 || errno != EINTR) {
            return -1;
        }
    }
}

// From a file, the byte that ended the word is given back too, so that the
// next reader starts right after the word, as a stdio reader would leave it.
void give_back_last_byte() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        (void)::lseek(STDIN_FILENO, -1, SEEK_CUR);
    }
}

name_reply read_name() {
    const byte_word word = read_byte_word(next_byte, output_name_max_length);
    if (word.too_long) {
        // No need to read the rest of an over-long word.
        return {name_status::too_long, {}};
    }
    if (word.after != -1) {
        give_back_last_byte();
    }
    if (word.bytes.empty()) {
        return {name_status::none, {}};
    }
    return {name_status::ok, word.bytes};
}

}  // namespace

namespace {
std::FILE* lines = stdout;
}  // namespace

bool print_line(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), lines) == text.size() &&
                         std::fputc('\n', lines) != EOF;
    return std::fflush(lines) == 0 && written;
}

void print_lines_to_standard_error() {
    lines = stderr;
}

name_reply read_output_name() {
    name_reply reply = read_name();
    if (interrupt_requested != 0) {
        return {name_status::interrupted, {}};
    }
    return reply;
}

void pause_if_own_console(std::string_view /*line*/) {}

}  // namespace vostrel
