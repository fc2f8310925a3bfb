#pragma once

// How the output name is taken from a stream of bytes, alike on every
// platform: a UTF-8 byte-order mark at the very start is skipped, blanks
// before the word are skipped, and the word ends at the next blank or at
// the end of the input.

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

namespace vostrel {

// The C locale's white space, whatever locale is set: blank, tab, and line
// and page breaks.
constexpr bool is_space(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r');
}

struct byte_word {
    std::string bytes;
    bool too_long = false;
    // The unit that ended the word, or -1 at the end of input.
    int after = -1;
};

// Reads one word. `c` is the first unit (-1: no input), `pending` holds
// bytes already taken that start the input, and `next()` gives each
// following unit, or -1 at the end. A word longer than `limit` bytes is
// left unread past that point and marked too long.
template <typename Next>
byte_word read_byte_word(std::string pending, int c, Next next, std::size_t limit) {
    if (pending.empty()) {
        // Bytes taken while looking for a byte-order mark that turns out
        // not to be one are the start of the name.
        static constexpr int bom[] = {0xEF, 0xBB, 0xBF};
        for (const int expected : bom) {
            if (c != expected) {
                break;
            }
            pending.push_back(static_cast<char>(c));
            c = next();
        }
        if (pending.size() == std::size(bom)) {
            pending.clear();
        }
    }
    // What is pending cannot be white space, so the word starts with it.
    if (pending.empty()) {
        while (c != -1 && is_space(static_cast<char32_t>(c))) {
            c = next();
        }
    }
    byte_word word{std::move(pending)};
    while (c != -1 && !is_space(static_cast<char32_t>(c))) {
        if (word.bytes.size() >= limit) {
            word.too_long = true;
            return word;
        }
        word.bytes.push_back(static_cast<char>(c));
        c = next();
    }
    word.after = c;
    return word;
}

}  // namespace vostrel
