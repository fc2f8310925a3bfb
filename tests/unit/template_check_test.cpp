/*
 * Builds the first bytes of templates in memory and checks what is read from them and which fault
 * is reported. `template_start` writes the prefix length and a DOL header, `read_split_template`
 * parses and judges them, and `check_rom_area` takes that result to judge the sections against a
 * ROM area of a given size. `shortfall_of` is tested apart, as it needs only a file size and the
 * first four bytes. The tables keep to the edges: the last value that passes next to the first
 * that fails.
 */
#include "dol/template_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vostrel {
namespace {

using bytes = std::vector<unsigned char>;

// Writes big-endian, so 0x80003100 becomes 80 00 31 00. The four bytes must already exist in
// `out`, as nothing here grows it.
void put_word(bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

// `number` counts within its kind, so text 0 and data 0 are different sections. `offset` counts
// from the start of the DOL, not from the prefix length in front of it.
struct section_spec {
    bool text;
    std::size_t number;
    std::uint32_t offset;
    std::uint32_t address;
    std::uint32_t size;
};

// A template's first bytes: the prefix length, then a DOL header with
// `sections` and the rest of it zero.
bytes template_start(std::int64_t prefix, const std::vector<section_spec>& sections,
                     std::uint32_t entry, std::uint32_t bss_address = 0,
                     std::uint32_t bss_size = 0) {
    bytes out(template_header_size + dol_header_size, 0);
    // A negative length is stored as its two's complement: -16 becomes 0xFFFFFFF0.
    put_word(out, 0, static_cast<std::uint32_t>(prefix));
    for (const section_spec& s : sections) {
        // Data sections follow the text sections in one row of slots. With seven text sections,
        // data section 10 gets slot 17, whose offset word ends just where the addresses begin at
        // 0x48. A larger number would write into the next table.
        const std::size_t slot = (s.text ? 0 : dol_text_sections) + s.number;
        // Offsets, addresses and sizes are three tables in a row, not one record per section. The
        // 4 in each position skips the prefix length.
        put_word(out, 4 + 0x00 + 4 * slot, s.offset);
        put_word(out, 4 + 0x48 + 4 * slot, s.address);
        put_word(out, 4 + 0x90 + 4 * slot, s.size);
    }
    put_word(out, 4 + 0xD8, bss_address);
    put_word(out, 4 + 0xDC, bss_size);
    put_word(out, 4 + 0xE0, entry);
    return out;
}

constexpr std::uint32_t code = 0x80003100;
// Fills 0x100 to 0x11F of the file, right up to a prefix of 0x120, and 0x80003100 to 0x8000311F in
// memory.
const section_spec text0{true, 0, 0x100, code, 0x20};

// The entry point is `code + 4`, inside the text but unlike its address, so that reading the wrong
// word shows.
TEST(TemplateCheck, ReadsTheHeaderAsTheFormatLaysItOut) {
    const bytes start = template_start(0x120, {text0, {false, 10, 0x120, 0x80100000, 0x80000}},
                                       code + 4, 0x80200000, 0x1000);
    const split_template split = read_split_template(start.data(), start.size());
    ASSERT_TRUE(split.header);
    EXPECT_EQ(split.prefix_length, 0x120);
    // The last slot shows both that all tables are read to their end and that numbering starts
    // again at 0 for data.
    const dol_section& last = split.header->sections.back();
    EXPECT_FALSE(last.text);
    EXPECT_EQ(last.number, 10u);
    EXPECT_EQ(last.offset, 0x120u);
    EXPECT_EQ(last.address, 0x80100000u);
    EXPECT_EQ(last.size, 0x80000u);
    EXPECT_EQ(split.header->bss_address, 0x80200000u);
    EXPECT_EQ(split.header->bss_size, 0x1000u);
    EXPECT_EQ(split.header->entry_point, code + 4);
    EXPECT_EQ(split.finding.fault, header_fault::none);
}

TEST(TemplateCheck, FindsTheFirstFaultOfAHeader) {
    struct test_case {
        const char* what;
        bytes start;
        header_fault fault;
        // The offending number itself: a prefix length, an offset or an address. A negative prefix
        // is reported as 0. Not compared when there is no fault.
        std::uint64_t value;
    };
    // Ranges are half-open. 0x817FF000 + 0x1000 ends exactly at 0x81800000 and passes, while one
    // byte more fails; likewise an entry point at `code + 0x20` is already outside text 0. The
    // empty section has a bad offset and a bad address, and only its size of 0 excuses it. An
    // entry point outside memory is also outside any text, and the memory fault is the one
    // reported.
    const test_case cases[] = {
        {"a split DOL", template_start(0x120, {text0}, code), header_fault::none, 0},
        {"empty sections say nothing",
         template_start(0x120, {text0, {false, 2, 0x10, 0x12345678, 0}}, code), header_fault::none,
         0},
        {"the last byte of memory",
         template_start(0x120, {text0, {false, 0, 0x120, 0x817FF000, 0x1000}}, code),
         header_fault::none, 0},
        {"no prefix", template_start(0, {text0}, code), header_fault::prefix_too_short, 0},
        {"a negative prefix", template_start(-16, {text0}, code), header_fault::prefix_too_short,
         0},
        {"a prefix a byte short", template_start(0xFF, {text0}, code),
         header_fault::prefix_too_short, 0xFF},
        {"text for an entry point", template_start(0x120, {text0}, 0x3C21444F),
         header_fault::entry_outside_memory, 0x3C21444F},
        {"a section in the header", template_start(0x120, {{true, 0, 0x80, code, 0x20}}, code),
         header_fault::section_in_header, 0x80},
        {"a section in the Wii's second bank",
         template_start(0x120, {text0, {false, 3, 0x120, 0x90000000, 0x100}}, code),
         header_fault::section_outside_memory, 0x90000000},
        {"a section past the end of memory",
         template_start(0x120, {text0, {false, 3, 0x120, 0x817FF000, 0x1001}}, code),
         header_fault::section_outside_memory, 0x817FF000},
        {"a BSS past the end of memory", template_start(0x120, {text0}, code, 0x81700000, 0x200000),
         header_fault::bss_outside_memory, 0x81700000},
        {"an entry point in data",
         template_start(0x120, {text0, {false, 0, 0x120, 0x80100000, 0x100}}, 0x80100000),
         header_fault::entry_outside_text, 0x80100000},
        {"an entry point just past its text", template_start(0x120, {text0}, code + 0x20),
         header_fault::entry_outside_text, code + 0x20},
    };
    for (const test_case& c : cases) {
        const split_template split = read_split_template(c.start.data(), c.start.size());
        EXPECT_EQ(split.finding.fault, c.fault) << c.what;
        if (c.fault != header_fault::none) {
            EXPECT_EQ(split.finding.value, c.value) << c.what;
        }
    }
    // The section at fault is named by its kind and number.
    const bytes start = template_start(0x120, {text0, {false, 3, 0x120, 0x90000000, 1}}, code);
    const split_template split = read_split_template(start.data(), start.size());
    EXPECT_FALSE(split.finding.section.text);
    // The number within the data sections, not its slot, which would be 10.
    EXPECT_EQ(split.finding.section.number, 3u);
}

// A template too short to hold its prefix is the assembly's data error,
// not a header to judge.
TEST(TemplateCheck, JudgesNoHeaderThatIsNotThere) {
    const bytes start = template_start(0x120, {}, 0);
    // The buffer holds a whole header with an entry point of 0, which would be a fault if judged.
    // Only the length passed says that the header is cut off, and with 2 not even the prefix
    // length is there.
    const split_template split = read_split_template(start.data(), 40);
    EXPECT_FALSE(split.header);
    EXPECT_EQ(split.finding.fault, header_fault::none);
    EXPECT_EQ(read_split_template(start.data(), 2).finding.fault, header_fault::none);
}

// The DOL is the prefix, the ROM area and the suffix in that order, so an area longer than
// `rom_area_min` pushes the suffix back while the header's offsets stay as they were.
TEST(TemplateCheck, FindsWhatTheRomAreaMoves) {
    constexpr std::uint32_t prefix = 0x120;
    constexpr std::uint32_t suffix = 0x40;
    const section_spec rom_area{false, 0, prefix, 0x80100000, rom_area_min};
    // Ends exactly at the end of the DOL when the area is the smallest; `past_end` is the same
    // section with one byte more.
    const section_spec in_suffix{false, 1, prefix + rom_area_min, 0x80200000, suffix};
    const section_spec past_end{false, 1, prefix + rom_area_min, 0x80200000, suffix + 1};
    // Starts 0x10 bytes before the area and runs into it. Its start doesn't move, so even the
    // largest area leaves it without a fault.
    const section_spec into_area{true, 1, 0x110, 0x80010000, 0x1000};
    struct test_case {
        const char* what;
        std::vector<section_spec> sections;
        std::uint64_t area;
        area_fault fault;
    };
    // With twice the smallest area `past_end` fits inside the longer DOL, but its start has moved,
    // so the fault changes from past the end to after the area.
    const test_case cases[] = {
        {"the smallest area", {text0, rom_area, in_suffix}, rom_area_min, area_fault::none},
        {"a longer area moves the suffix",
         {text0, rom_area, in_suffix},
         rom_area_min + 1,
         area_fault::section_after_area},
        {"the largest area", {text0, in_suffix}, rom_area_max, area_fault::section_after_area},
        {"a section past the end", {text0, past_end}, rom_area_min, area_fault::section_past_end},
        {"which a longer area also moves",
         {text0, past_end},
         2 * rom_area_min,
         area_fault::section_after_area},
        {"a section that reaches into the area",
         {text0, into_area},
         rom_area_max,
         area_fault::none},
        {"a section of the area past the end of a short DOL",
         {text0, {false, 0, prefix, 0x80100000, rom_area_max}},
         rom_area_min,
         area_fault::section_past_end},
    };
    for (const test_case& c : cases) {
        const bytes start = template_start(prefix, c.sections, code);
        const split_template split = read_split_template(start.data(), start.size());
        // A header with a fault makes `check_rom_area` report none, so without this check a case
        // that expects none could pass for the wrong reason.
        ASSERT_EQ(split.finding.fault, header_fault::none) << c.what;
        const area_finding found = check_rom_area(split, c.area, suffix);
        EXPECT_EQ(found.fault, c.fault) << c.what;
        if (c.fault != area_fault::none) {
            EXPECT_EQ(found.dol_size, prefix + c.area + suffix) << c.what;
        }
    }
    // A header with a fault of its own is told once, by that fault.
    const bytes broken = template_start(prefix, {in_suffix}, 0);
    // The table above has the same section and area as a fault, so it is the entry point of 0 that
    // keeps this one at none.
    EXPECT_EQ(
        check_rom_area(read_split_template(broken.data(), broken.size()), rom_area_max, suffix)
            .fault,
        area_fault::none);
}

TEST(TemplateCheck, TellsFromItsSizeATemplateThatEndsTooEarly) {
    struct test_case {
        std::uint64_t size;
        std::uint32_t prefix;
        std::optional<template_shortfall> expected;
    };
    // With the first word cut, `held` and `needed` count that word's own bytes; otherwise they
    // count what comes after it, so 9 bytes hold 5. Holding exactly the prefix is still too short:
    // size 7 with a prefix of 3 fails and size 8 passes. 0x80000010 is negative as a signed length
    // and asks for nothing.
    const test_case cases[] = {
        {1, 0, template_shortfall{true, 1, 4}},
        {3, 0, template_shortfall{true, 3, 4}},
        {4, 0, std::nullopt},
        {4, 3, template_shortfall{false, 0, 3}},
        {7, 3, template_shortfall{false, 3, 3}},  // the prefix, and no byte after it
        {8, 3, std::nullopt},
        {9, 0x7FFFFFFF, template_shortfall{false, 5, 0x7FFFFFFF}},
        {9, 0x80000010, std::nullopt},  // no prefix
    };
    for (const test_case& c : cases) {
        // Four bytes are handed over even for sizes 1 and 3, so the size alone must tell that the
        // word is cut.
        bytes first(4);
        put_word(first, 0, c.prefix);
        const std::optional<template_shortfall> found = shortfall_of(c.size, first.data());
        // Stops here on a mismatch, since `expected` is dereferenced below whenever something was
        // found.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.size << " " << c.prefix;
        if (found) {
            EXPECT_EQ(found->header_cut, c.expected->header_cut);
            EXPECT_EQ(found->held, c.expected->held);
            EXPECT_EQ(found->needed, c.expected->needed);
        }
    }
}

}  // namespace
}  // namespace vostrel
