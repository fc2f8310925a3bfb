// Writes the sample template (vostrel.bin) and a small sample ROM
// (sample.sms) into the folder given as the only argument.
//
// The template holds a minimal but well-formed DOL: text section 0 with a
// few instructions, data section 0 for the ROM area and data section 1 as
// the suffix. The DOL header describes a ROM area of rom_area_min bytes.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dol/assemble_dol.hpp"

namespace {

using bytes = std::vector<unsigned char>;

void put_be32(bytes& out, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[offset + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

// DOL header fields: 7 text and 11 data sections, each with a file offset,
// a load address and a size, then BSS and the entry point.
constexpr std::size_t dol_header_size = 0x100;
constexpr std::size_t text_offsets = 0x00, data_offsets = 0x1C;
constexpr std::size_t text_addresses = 0x48, data_addresses = 0x64;
constexpr std::size_t text_sizes = 0x90, data_sizes = 0xAC;
constexpr std::size_t bss_address = 0xD8, bss_size = 0xDC, entry_point = 0xE0;

bytes sample_template() {
    // PowerPC: seven no-ops, then a branch to itself.
    const std::array<std::uint32_t, 8> code{0x60000000, 0x60000000, 0x60000000, 0x60000000,
                                            0x60000000, 0x60000000, 0x60000000, 0x48000000};
    const std::string tag = "vostrel sample suffix\n";
    bytes suffix(32, 0);
    std::copy(tag.begin(), tag.end(), suffix.begin());

    const std::uint32_t text_offset = dol_header_size;
    const std::uint32_t text_size = code.size() * 4;
    const std::uint32_t rom_offset = text_offset + text_size;
    const std::uint32_t suffix_offset = rom_offset + vostrel::rom_area_min;
    const std::uint32_t text_load = 0x80003100;
    const std::uint32_t rom_load = 0x80100000;

    bytes prefix(dol_header_size + text_size, 0);
    put_be32(prefix, text_offsets, text_offset);
    put_be32(prefix, text_addresses, text_load);
    put_be32(prefix, text_sizes, text_size);
    put_be32(prefix, data_offsets, rom_offset);
    put_be32(prefix, data_addresses, rom_load);
    put_be32(prefix, data_sizes, vostrel::rom_area_min);
    put_be32(prefix, data_offsets + 4, suffix_offset);
    put_be32(prefix, data_addresses + 4, rom_load + vostrel::rom_area_min);
    put_be32(prefix, data_sizes + 4, static_cast<std::uint32_t>(suffix.size()));
    put_be32(prefix, bss_address, 0);
    put_be32(prefix, bss_size, 0);
    put_be32(prefix, entry_point, text_load);
    for (std::size_t i = 0; i < code.size(); ++i) {
        put_be32(prefix, text_offset + 4 * i, code[i]);
    }

    bytes out(vostrel::template_header_size, 0);
    put_be32(out, 0, static_cast<std::uint32_t>(prefix.size()));
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), suffix.begin(), suffix.end());
    return out;
}

// 32 KiB with the "TMR SEGA" signature where a Master System looks for it.
bytes sample_rom() {
    bytes rom(std::size_t{32} * 1024);
    for (std::size_t i = 0; i < rom.size(); ++i) {
        rom[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    }
    const std::string signature = "TMR SEGA";
    std::copy(signature.begin(), signature.end(), rom.begin() + 0x7FF0);
    return rom;
}

bool write_file(const std::string& path, const bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fputs("usage: make_sample FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    if (!write_file(folder + "/vostrel.bin", sample_template()) ||
        !write_file(folder + "/sample.sms", sample_rom())) {
        (void)std::fputs("make_sample: could not write the sample files\n", stderr);
        return 1;
    }
    return 0;
}
