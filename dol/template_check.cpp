/*
 * Judges a template from its size, its first bytes and the sizes of the ROM area and suffix.
 * read_split_template takes the prefix length, decodes the DOL header and has check_header look
 * for a fault; check_rom_area then tests that result against one DOL's layout. shortfall_of stands
 * apart and needs only the size and the length word.
 */
#include "dol/template_check.hpp"

#include <algorithm>

namespace vostrel {
namespace {

header_finding check_header(const dol_header& header) {
    const auto found = [](header_fault fault, const dol_section& section, std::uint64_t value) {
        return header_finding{fault, section, value};
    };
    // The entry point first: a file that is no DOL at all shows there
    // most plainly.
    if (!in_memory(header.entry_point, 1)) {
        return found(header_fault::entry_outside_memory, {}, header.entry_point);
    }
    for (const dol_section& section : header.sections) {
        if (section.empty()) {
            continue;
        }
        if (section.offset < dol_header_size) {
            return found(header_fault::section_in_header, section, section.offset);
        }
        if (!in_memory(section.address, section.size)) {
            return found(header_fault::section_outside_memory, section, section.address);
        }
    }
    // A BSS of size 0 may have any address.
    if (header.bss_size != 0 && !in_memory(header.bss_address, header.bss_size)) {
        return found(header_fault::bss_outside_memory, {}, header.bss_address);
    }
    // Comparing the address first keeps the unsigned subtraction from wrapping. A section at
    // 0x80003100 of size 0x100 takes entry points up to 0x800031FF.
    const bool in_text = std::any_of(
        header.sections.begin(), header.sections.end(), [&](const dol_section& section) {
            return section.text && !section.empty() && header.entry_point >= section.address &&
                   header.entry_point - section.address < section.size;
        });
    if (!in_text) {
        return found(header_fault::entry_outside_text, {}, header.entry_point);
    }
    return {};
}

}  // namespace

std::optional<template_shortfall> shortfall_of(std::uint64_t size, const unsigned char* first) {
    if (size < template_header_size) {
        return template_shortfall{true, size, template_header_size};
    }
    const std::int64_t prefix = prefix_length_of(first);
    const std::uint64_t held = size - template_header_size;
    // A prefix needs a byte after it: a template that ends with its prefix
    // is a data error too.
    if (prefix > 0 && held <= static_cast<std::uint64_t>(prefix)) {
        // With a prefix of 256, 256 held bytes fall short and 257 are enough.
        return template_shortfall{false, held, static_cast<std::uint64_t>(prefix)};
    }
    return std::nullopt;
}

split_template read_split_template(const unsigned char* data, std::size_t size) {
    split_template split;
    if (size < template_header_size) {
        return split;
    }
    split.prefix_length = prefix_length_of(data);
    if (split.prefix_length < static_cast<std::int64_t>(dol_header_size)) {
        split.finding.fault = header_fault::prefix_too_short;
        // A negative length is reported as 0, since value is unsigned.
        split.finding.value =
            static_cast<std::uint64_t>(std::max<std::int64_t>(split.prefix_length, 0));
        return split;
    }
    if (size < template_header_size + dol_header_size) {
        // The header stays unset with no fault, so check_rom_area has nothing to test.
        return split;
    }
    split.header = read_dol_header(data + template_header_size);
    split.finding = check_header(*split.header);
    return split;
}

area_finding check_rom_area(const split_template& split, std::uint64_t rom_area,
                            std::uint64_t suffix_size) {
    if (!split.header || split.finding.fault != header_fault::none) {
        return {};
    }
    // A header is read only when the length is at least dol_header_size, so the cast never meets a
    // negative.
    const auto prefix = static_cast<std::uint64_t>(split.prefix_length);
    const std::uint64_t size = prefix + rom_area + suffix_size;
    for (const dol_section& section : split.header->sections) {
        if (section.empty()) {
            continue;
        }
        // At the smallest area the suffix has not moved, so only a longer one can displace a
        // section.
        if (rom_area > rom_area_min && section.offset >= prefix + rom_area_min) {
            return {area_fault::section_after_area, section, size};
        }
        // end() adds in 64 bits, so a large offset and size can't wrap round and look small.
        if (section.end() > size) {
            return {area_fault::section_past_end, section, size};
        }
    }
    return {};
}

}  // namespace vostrel
