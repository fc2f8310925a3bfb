/*
 * Decodes a DOL's header into a dol_header by walking three parallel tables of big-endian words,
 * then the three single words that follow them.
 */
#include "dol/dol_header.hpp"

namespace vostrel {
namespace {

// Where each field's table starts: one word for each section, the text
// sections' first.
constexpr std::size_t offsets_at = 0x00;
// Each table holds 18 words of 4 bytes, 0x48 bytes in all, so the three begin at 0x00, 0x48 and
// 0x90 and end at 0xD8.
constexpr std::size_t addresses_at = 0x48;
constexpr std::size_t sizes_at = 0x90;
constexpr std::size_t bss_address_at = 0xD8;
constexpr std::size_t bss_size_at = 0xDC;
constexpr std::size_t entry_point_at = 0xE0;

}  // namespace

dol_header read_dol_header(const unsigned char* bytes) {
    dol_header header;
    for (std::size_t i = 0; i < header.sections.size(); ++i) {
        dol_section& section = header.sections[i];
        section.text = i < dol_text_sections;
        // Numbering restarts at the data sections: index 7 becomes data section 0.
        section.number = section.text ? i : i - dol_text_sections;
        section.offset = big_endian_word(bytes + offsets_at + 4 * i);
        section.address = big_endian_word(bytes + addresses_at + 4 * i);
        section.size = big_endian_word(bytes + sizes_at + 4 * i);
    }
    header.bss_address = big_endian_word(bytes + bss_address_at);
    header.bss_size = big_endian_word(bytes + bss_size_at);
    header.entry_point = big_endian_word(bytes + entry_point_at);
    return header;
}

}  // namespace vostrel
