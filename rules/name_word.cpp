/*
 * Turns a word already read from the input into a reply; bytes that are not valid UTF-8 go through
 * the code page decoder and on into the UTF-16 path, so both meet the same limit in code points.
 */
#include "rules/name_word.hpp"

#include <utility>

#include "rules/text.hpp"

namespace vostrel {

name_reply utf16_word_reply(std::u16string_view word) {
    if (word.empty()) {
        return {name_status::none, {}};
    }
    std::optional<std::string> utf8 = utf16_to_utf8(word);
    if (!utf8) {
        return {name_status::invalid, {}};
    }
    // A surrogate pair is two units but one code point, so counting units would refuse some names
    // too early.
    if (code_point_count(word) > output_name_max_length) {
        return {name_status::too_long, {}};
    }
    return {name_status::ok, std::move(*utf8)};
}

name_reply byte_word_reply(std::string_view bytes, code_page_decoder decode) {
    if (bytes.empty()) {
        return {name_status::none, {}};
    }
    if (is_valid_utf8(bytes)) {
        if (code_point_count(bytes) > output_name_max_length) {
            return {name_status::too_long, {}};
        }
        return {name_status::ok, std::string(bytes)};
    }
    const std::optional<std::u16string> text = decode(bytes);
    if (!text || text->empty()) {
        return {name_status::invalid, {}};
    }
    return utf16_word_reply(*text);
}

}  // namespace vostrel
