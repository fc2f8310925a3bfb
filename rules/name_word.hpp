#pragma once

// How the output name is taken from standard input, apart from the calls
// that read it, so that every encoding is tested on any platform.
//
// A word of bytes, alike on every platform: a UTF-8 byte-order mark at the
// very start is skipped, blanks before the word are skipped, and the word
// ends at the next blank or at the end of the input. On POSIX the bytes are
// the name. Windows decodes them: a UTF-16 byte-order mark at the very
// start says UTF-16 follows, in its order; bytes that are valid UTF-8 are
// UTF-8; anything else is what cmd's echo writes into a pipe, the console's
// code page. A Windows console gives UTF-16 units.

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "rules/output_name.hpp"

namespace vostrel {

// `invalid`: the input could not be decoded as text; `interrupted`: Ctrl-C
// came while the name was being read (Windows; on POSIX the signal's
// default ends the run there).
enum class name_status { ok, none, too_long, invalid, interrupted };

struct name_reply {
    name_status status;
    std::string name;  // UTF-8
};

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

// Reads one word. `next()` gives each unit, or -1 at the end. A word
// longer than `limit` bytes is left unread past that point and marked too
// long.
template <typename Next>
byte_word read_byte_word(Next next, std::size_t limit) {
    // Bytes taken while looking for a byte-order mark that turns out not
    // to be one are the start of the name.
    static constexpr int bom[] = {0xEF, 0xBB, 0xBF};
    byte_word word;
    int c = next();
    for (const int expected : bom) {
        if (c != expected) {
            break;
        }
        word.bytes.push_back(static_cast<char>(c));
        c = next();
    }
    if (word.bytes.size() == std::size(bom)) {
        word.bytes.clear();
    }
    // What is taken already cannot be white space, so the word starts with it.
    if (word.bytes.empty()) {
        while (c != -1 && is_space(static_cast<char32_t>(c))) {
            c = next();
        }
    }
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

// The UTF-16 units that bytes in the console's code page stand for, or
// nothing when they are not text in it.
using code_page_decoder = std::optional<std::u16string> (*)(std::string_view bytes);

// The reply for a word of UTF-16 units.
name_reply utf16_word_reply(std::u16string_view word);

// The reply for a word of bytes on Windows: UTF-8 when it is valid UTF-8,
// the code page's text otherwise.
name_reply byte_word_reply(std::string_view bytes, code_page_decoder decode);

// Reads a name from UTF-16 units, as a Windows console gives them.
template <typename Next>
name_reply read_utf16_name(Next next) {
    int c = next();
    while (c != -1 && is_space(static_cast<char32_t>(c))) {
        c = next();
    }
    std::u16string word;
    while (c != -1 && !is_space(static_cast<char32_t>(c))) {
        // A surrogate pair is two units, so this is surely too long.
        if (word.size() == output_name_max_length * 2) {
            return {name_status::too_long, {}};
        }
        word.push_back(static_cast<char16_t>(c));
        c = next();
    }
    return utf16_word_reply(word);
}

struct bytes_name {
    name_reply reply;
    // The word of bytes ended at a blank, which was taken from the input:
    // a reader of a file gives it back, so that the next reader starts
    // right after the word.
    bool took_blank = false;
};

// Reads a name from bytes, as a Windows pipe or file gives them.
template <typename Next>
bytes_name read_name_from_bytes(Next next, code_page_decoder decode) {
    // No encoding needs more than four bytes for a character, so a longer
    // word is over the limit whatever it is.
    constexpr std::size_t longest_word_bytes = output_name_max_length * 4;
    int taken[2] = {next(), -1};
    std::size_t count = 1;
    if (taken[0] == 0xFF || taken[0] == 0xFE) {
        taken[1] = next();
        count = 2;
        if (taken[1] == (taken[0] ^ 0x01)) {
            const bool big_endian = taken[0] == 0xFE;
            bool odd = false;
            const auto unit = [&next, &odd, big_endian]() -> int {
                const int first = next();
                if (first < 0) {
                    return -1;
                }
                const int second = next();
                if (second < 0) {
                    odd = true;  // half a unit: not UTF-16 after all
                    return -1;
                }
                return big_endian ? (first << 8) | second : (second << 8) | first;
            };
            name_reply reply = read_utf16_name(unit);
            if (odd) {
                reply = {name_status::invalid, {}};
            }
            return {reply, false};
        }
    }
    // Not a UTF-16 mark: what was taken starts the word.
    std::size_t replayed = 0;
    const auto replay = [&]() { return replayed < count ? taken[replayed++] : next(); };
    const byte_word word = read_byte_word(replay, longest_word_bytes);
    if (word.too_long) {
        return {{name_status::too_long, {}}, false};
    }
    return {byte_word_reply(word.bytes, decode), word.after != -1};
}

}  // namespace vostrel
