// libFuzzer target: reads an output name from its input as Windows would,
// from a pipe's bytes or from a console's UTF-16 units, and checks the
// reply against rules written out here on their own: what is accepted is
// valid UTF-8 of 1 to 63 characters with no blank, and a word that is
// valid UTF-8 comes back byte for byte.
//
// Input: byte 0 picks the source and the stand-in code page; the rest is
// what standard input holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "rules/name_word.hpp"

namespace {

using vostrel::name_reply;
using vostrel::name_status;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Well-formed UTF-8 after the Unicode standard's table of byte sequences;
// its number of characters, or nothing.
std::optional<std::size_t> utf8_characters(std::string_view text) {
    std::size_t characters = 0;
    std::size_t i = 0;
    const auto byte = [&text](std::size_t at) {
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
    };
    const auto in = [](unsigned value, unsigned low, unsigned high) {
        return value >= low && value <= high;
    };
    while (i < text.size()) {
        const unsigned b0 = byte(i);
        const unsigned b1 = byte(i + 1);
        const unsigned b2 = byte(i + 2);
        const unsigned b3 = byte(i + 3);
        std::size_t length = 0;
        if (b0 <= 0x7F) {
            length = 1;
        } else if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF)) {
            length = 2;
        } else if ((b0 == 0xE0 && in(b1, 0xA0, 0xBF)) ||
                   ((in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) && in(b1, 0x80, 0xBF)) ||
                   (b0 == 0xED && in(b1, 0x80, 0x9F))) {
            length = in(b2, 0x80, 0xBF) ? 3 : 0;
        } else if ((b0 == 0xF0 && in(b1, 0x90, 0xBF)) ||
                   (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF)) ||
                   (b0 == 0xF4 && in(b1, 0x80, 0x8F))) {
            length = in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
        }
        if (length == 0 || i + length > text.size()) {
            return std::nullopt;
        }
        i += length;
        ++characters;
    }
    return characters;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Stand-in code pages: Latin-1, where every byte is a character, and one
// where bytes from 0xF0 up are none.
std::optional<std::u16string> latin1(std::string_view bytes) {
    std::u16string text;
    for (const char c : bytes) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return text;
}

std::optional<std::u16string> partial(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0xF0) {
            return std::nullopt;
        }
    }
    return latin1(bytes);
}

// What any reply must be.
void check_reply(const name_reply& reply) {
    if (reply.status != name_status::ok) {
        check(reply.name.empty());
        return;
    }
    const std::optional<std::size_t> characters = utf8_characters(reply.name);
    check(characters.has_value());
    check(*characters >= 1 && *characters <= vostrel::output_name_max_length);
    for (const char c : reply.name) {
        check(!blank(c));
    }
}

// The word a pipe's bytes hold: after a UTF-8 mark, if there is one, and
// the blanks before it, up to the next blank.
std::string_view byte_word(std::string_view input) {
    if (input.substr(0, 3) == "\xEF\xBB\xBF") {
        input.remove_prefix(3);
    }
    std::size_t start = 0;
    while (start < input.size() && blank(input[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < input.size() && !blank(input[end])) {
        ++end;
    }
    return input.substr(start, end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const unsigned char selector = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t at = 0;

    if ((selector & 1) != 0) {
        // A console: the input as UTF-16 units, little-endian.
        const name_reply reply = vostrel::read_utf16_name([&]() -> int {
            if (at + 1 >= input.size()) {
                return -1;
            }
            const auto low = static_cast<unsigned char>(input[at]);
            const auto high = static_cast<unsigned char>(input[at + 1]);
            at += 2;
            return low | (high << 8);
        });
        check_reply(reply);
        return 0;
    }

    const vostrel::bytes_name read = vostrel::read_name_from_bytes(
        [&]() -> int { return at < input.size() ? static_cast<unsigned char>(input[at++]) : -1; },
        (selector & 2) != 0 ? latin1 : partial);
    check_reply(read.reply);
    check(at <= input.size());
    check(!read.took_blank || (at > 0 && blank(input[at - 1])));

    // Without a UTF-16 mark, a word that is valid UTF-8 is the name as it
    // stands, refused only for its length.
    const bool utf16 = input.substr(0, 2) == "\xFF\xFE" || input.substr(0, 2) == "\xFE\xFF";
    const std::string_view word = byte_word(input);
    const std::optional<std::size_t> characters = utf8_characters(word);
    if (!utf16 && characters) {
        if (word.empty()) {
            check(read.reply.status == name_status::none);
        } else if (*characters > vostrel::output_name_max_length) {
            check(read.reply.status == name_status::too_long);
        } else {
            check(read.reply.status == name_status::ok && read.reply.name == word);
            // Nothing past the blank after the word was taken.
            check(at <= static_cast<std::size_t>(word.data() - input.data()) + word.size() + 1);
        }
    }
    return 0;
}
