#pragma once

// What a template's first bytes tell of the DOLs it makes. Every DOL
// begins with the template's prefix, so the prefix must begin with a DOL
// header, and that header must describe a file the DOL can be. Nothing is
// guessed at beyond the format: how the program in the DOL finds its ROM
// is its own business.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dol/assemble_dol.hpp"
#include "dol/dol_header.hpp"

namespace vostrel {

// A template that ends before the assembly has its prefix and one byte
// after it, told from its size alone.
struct template_shortfall {
    bool header_cut = false;   // fewer bytes than the four of the header
    std::uint64_t held = 0;    // the bytes after the header, or all of them
    std::uint64_t needed = 0;  // the prefix's length, or the header's
};

// `first` holds the template's first min(size, 4) bytes.
std::optional<template_shortfall> shortfall_of(std::uint64_t size, const unsigned char* first);

// The first thing found in a template's DOL header that keeps every DOL
// made from it from starting, whatever the ROM.
enum class header_fault {
    none,
    // The prefix is shorter than a DOL header: the ROM's bytes would be in
    // the header.
    prefix_too_short,
    entry_outside_memory,
    section_in_header,
    section_outside_memory,
    bss_outside_memory,
    entry_outside_text,
};

struct header_finding {
    header_fault fault = header_fault::none;
    dol_section section;      // the section at fault
    std::uint64_t value = 0;  // the prefix's length, the entry point or the BSS's address
};

// A template's DOL header, when its prefix holds one, and the first fault
// found in it.
struct split_template {
    std::int64_t prefix_length = 0;
    std::optional<dol_header> header;
    header_finding finding;
};

// `data` holds the template's first `size` bytes, as many as there are up
// to template_header_size + dol_header_size. A prefix that the template
// is too short to hold gives no finding: the assembly's error says more.
split_template read_split_template(const unsigned char* data, std::size_t size);

// What the header says of one DOL: a section that the ROM's bytes move or
// that the file does not reach.
enum class area_fault {
    none,
    // The section lies in the suffix as the template places it for the
    // smallest ROM area, and a longer area moves the suffix.
    section_after_area,
    // The section runs past the end of the DOL.
    section_past_end,
};

struct area_finding {
    area_fault fault = area_fault::none;
    dol_section section;
    std::uint64_t dol_size = 0;  // the DOL's size
};

// For a DOL of a template whose header was read, with `rom_area` bytes of
// ROM area and `suffix_size` bytes of suffix. Nothing when the header
// already has a fault: that one is told.
area_finding check_rom_area(const split_template& split, std::uint64_t rom_area,
                            std::uint64_t suffix_size);

}  // namespace vostrel
