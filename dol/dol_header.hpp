#pragma once

// The GameCube's executable: a 256-byte header, big-endian, that lists 7
// text and 11 data sections (each a file offset, a load address and a
// size), the BSS and the entry point. A loader copies each section from
// its offset in the file to its address, clears the BSS and jumps to the
// entry point.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vostrel {

inline constexpr std::size_t dol_header_size = 0x100;
inline constexpr std::size_t dol_text_sections = 7;
inline constexpr std::size_t dol_data_sections = 11;

// The GameCube's main memory, 24 MiB, at the addresses its programs load
// at. The Wii has as much there; its second bank is not the GameCube's,
// so a DOL that loads into it can not start in GameCube mode.
inline constexpr std::uint64_t memory_start = 0x80000000;
inline constexpr std::uint64_t memory_end = 0x81800000;

struct dol_section {
    bool text = true;
    std::size_t number = 0;  // among the text sections, or the data sections
    std::uint32_t offset = 0;
    std::uint32_t address = 0;
    std::uint32_t size = 0;

    // An empty section is not loaded: its offset and address mean nothing.
    bool empty() const { return size == 0; }
    std::uint64_t end() const { return std::uint64_t{offset} + size; }
};

struct dol_header {
    // The text sections in their order, then the data sections.
    std::array<dol_section, dol_text_sections + dol_data_sections> sections;
    std::uint32_t bss_address = 0;
    std::uint32_t bss_size = 0;
    std::uint32_t entry_point = 0;
};

// The 32-bit big-endian word that starts at `bytes`, as the DOL's header
// and the template's prefix length are written.
constexpr std::uint32_t big_endian_word(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The header in the first dol_header_size bytes of `bytes`.
dol_header read_dol_header(const unsigned char* bytes);

// Whether `size` bytes from `address` on lie in main memory.
constexpr bool in_memory(std::uint64_t address, std::uint64_t size) {
    return address >= memory_start && address + size <= memory_end;
}

}  // namespace vostrel
