#include "dol/dol_header.hpp"

namespace vostrel {
namespace {

std::uint32_t big_endian_at(const unsigned char* bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// Where each field's table starts: one word for each section, the text
// sections' first.
constexpr std::size_t offsets_at = 0x00;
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
        section.number = section.text ? i : i - dol_text_sections;
        section.offset = big_endian_at(bytes, offsets_at + 4 * i);
        section.address = big_endian_at(bytes, addresses_at + 4 * i);
        section.size = big_endian_at(bytes, sizes_at + 4 * i);
    }
    header.bss_address = big_endian_at(bytes, bss_address_at);
    header.bss_size = big_endian_at(bytes, bss_size_at);
    header.entry_point = big_endian_at(bytes, entry_point_at);
    return header;
}

}  // namespace vostrel
