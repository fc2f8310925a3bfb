/*
 * Tests a UTF-8 name for the shape of a Windows short (8.3) alias and for control characters, from
 * the text alone, without asking the disk.
 */
#include "rules/output_name.hpp"

#include "rules/text.hpp"

namespace vostrel {
namespace {

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// U+0080 to U+009F in UTF-8: 0xC2, then 0x80 to 0x9F.
bool is_c1_control(unsigned char lead, unsigned char next) {
    return lead == 0xC2 && next >= 0x80 && next <= 0x9F;
}

}  // namespace

bool has_short_name_form(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    const std::size_t base_length = code_point_count(base);
    // A leading dot leaves the base empty, so ".a~1" fails here, as does a name with a second dot.
    if (base_length == 0 || base_length > 8 || code_point_count(extension) > 3 ||
        extension.find('.') != std::string_view::npos) {
        return false;
    }
    // An earlier tilde may lack its digit, so the search goes on: "a~b~1" matches at the second.
    for (std::size_t at = base.find('~'); at != std::string_view::npos;
         at = base.find('~', at + 1)) {
        if (at + 1 < base.size() && base[at + 1] >= '0' && base[at + 1] <= '9') {
            return true;
        }
    }
    return false;
}

bool has_control_character(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The pair is tested because "À" is C3 80, whose second byte alone would pass for a C1
        // control.
        if (is_control(c) ||
            (i + 1 < utf8.size() && is_c1_control(c, static_cast<unsigned char>(utf8[i + 1])))) {
            return true;
        }
    }
    return false;
}

}  // namespace vostrel
