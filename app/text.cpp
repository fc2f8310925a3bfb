/*
 * Checks UTF-8, turns UTF-16 into UTF-8 and counts code points in both, each in one forward pass
 * with no state kept between calls. The validator and the converter stop at the first fault and
 * return false or nothing, so a caller never gets a partly converted string. The counters check
 * nothing: their result is right only for well-formed text.
 */
#include "app/text.hpp"

#include <cstdint>

namespace vostrel {
namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Checks no range itself: the caller must pass neither a surrogate nor a value past U+10FFFF.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code_point = 0;
        // The least value that needs a sequence of this length. C0 AF decodes to 0x2F, below 0x80,
        // and so is refused as overlong.
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code_point = lead & 0x1Fu;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code_point = lead & 0x0Fu;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code_point = lead & 0x07u;
            smallest = 0x10000;
        } else {
            // A continuation byte with no lead (80 to BF) ends up here, as do F8 to FF.
            return false;
        }
        // A sequence cut off by the end of the text is refused here, which also keeps the reads of
        // bytes[i + k] in bounds.
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (!is_continuation(next)) {
                return false;
            }
            code_point = (code_point << 6) | (next & 0x3Fu);
        }
        if (code_point < smallest || code_point > 0x10FFFF ||
            (code_point >= 0xD800 && code_point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        if (!is_continuation(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (is_high_surrogate(unit)) {
            if (i + 1 == utf16.size() || !is_low_surrogate(utf16[i + 1])) {
                return std::nullopt;
            }
            const std::uint32_t high = unit - 0xD800u;
            const std::uint32_t low = utf16[++i] - 0xDC00u;
            // The ++i above has consumed the low half, so the loop moves on past the pair. D83D
            // DE00 gives high 0x3D and low 0x200, hence 0x10000 + 0xF600 = U+1F600.
            append_utf8(out, 0x10000 + ((high << 10) | low));
        } else if (is_low_surrogate(unit)) {
            return std::nullopt;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::size_t code_point_count(std::u16string_view utf16) {
    std::size_t count = 0;
    for (const char16_t unit : utf16) {
        // A pair is counted once, by its high half.
        if (!is_low_surrogate(unit)) {
            ++count;
        }
    }
    return count;
}

}  // namespace vostrel
