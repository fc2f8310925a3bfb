/*
 * Turns what the checks found in a template, a ROM or an archive into the text shown to the user,
 * and sorts refused files into the kinds a set counts. The helpers in the unnamed namespace make
 * fragments (a hex address, a byte count, a section's name, a kind of content) that the public
 * functions join with constants from `message`. Nothing here reads a file, prints or keeps state,
 * so a result depends on the arguments alone and the calls may come in any order.
 */
#include "app/input_lines.hpp"

#include <cstdio>

#include "app/messages.hpp"
#include "rules/text.hpp"

namespace vostrel {
namespace {

// An address or an entry point as a programmer reads it: 0x80003100.
std::string hex_word(std::uint64_t value) {
    // Eight digits are a minimum, not a limit: a 32-bit value takes 11 characters with its prefix
    // and the final zero. The buffer leaves room for 13 digits, and snprintf cuts anything longer
    // rather than write past the end.
    char text[16] = {};
    (void)std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// "1 byte", "2 bytes".
std::string bytes_of(std::uint64_t count) {
    // Only exactly 1 takes the singular, so a count of 0 reads as a plural.
    return grouped_digits(count) + (count == 1 ? message::byte_unit : message::bytes_unit);
}

std::string section_name(const dol_section& section) {
    return std::string(section.text ? message::text_section : message::data_section) +
           std::to_string(section.number);
}

// What the header holds that keeps the DOL from starting.
std::string finding_text(const header_finding& finding) {
    // `finding.value` changes meaning with the fault: a count of bytes for a short prefix, an
    // address in the other cases. `finding.section` is read for the two section faults only.
    switch (finding.fault) {
    case header_fault::prefix_too_short:
        return message::prefix_holds + bytes_of(finding.value) + message::fewer_than_dol_header;
    case header_fault::entry_outside_memory:
        return message::entry_point + hex_word(finding.value) + message::outside_memory;
    case header_fault::section_in_header:
        return message::its + section_name(finding.section) + message::starts_at +
               hex_word(finding.value) + message::inside_dol_header;
    case header_fault::section_outside_memory:
        return message::its + section_name(finding.section) + message::at_address +
               hex_word(finding.value) + message::does_not_fit;
    case header_fault::bss_outside_memory:
        // `+` works from the left and can not join two plain character constants, so one of the
        // first two has to be a std::string before the address is added.
        return message::its_bss + std::string(message::at_address) + hex_word(finding.value) +
               message::does_not_fit;
    case header_fault::entry_outside_text:
        return message::entry_point + hex_word(finding.value) + message::in_no_text_section;
    // No fault gives an empty text, which would leave template_warning with a gap in its sentence:
    // that one is for a finding with a real fault.
    case header_fault::none:
        break;
    }
    return {};
}

// "text" is held; an image, a document or a program is what the file is,
// or what the archive holds.
const char* what_it_is(content_kind kind) {
    // These names must read well in each sentence that takes them: after "is" or "holds" in
    // not_rom, and in unread_archive_line. A ROM, or a value outside the list, gets the name after
    // the switch, so the result is never null.
    switch (kind) {
    case content_kind::text:
        return message::kind_text;
    case content_kind::png:
        return message::kind_png;
    case content_kind::jpeg:
        return message::kind_jpeg;
    case content_kind::gif:
        return message::kind_gif;
    case content_kind::pdf:
        return message::kind_pdf;
    case content_kind::elf:
        return message::kind_elf;
    case content_kind::windows_executable:
        return message::kind_windows_executable;
    case content_kind::tar:
        return message::kind_tar;
    case content_kind::bzip2:
        return message::kind_bzip2;
    case content_kind::xz:
        return message::kind_xz;
    case content_kind::zstd:
        return message::kind_zstd;
    case content_kind::rom:
        break;
    }
    return message::kind_rom;
}

std::string not_rom(const std::string& rom, content_kind kind, bool in_archive) {
    // A bare PNG "is" an image, while the same PNG in an archive is something the archive "holds";
    // text is held in both cases.
    const bool holds = in_archive || kind == content_kind::text;
    return rom + (holds ? message::holds : message::is) + what_it_is(kind) + message::not_a_rom;
}

}  // namespace

std::string template_warning(const std::string& name, const header_finding& finding) {
    return message::template_warning + name + message::not_split_dol + finding_text(finding) +
           message::will_not_start;
}

std::string rom_area_warning(const std::string& name, const std::string& rom,
                             const area_finding& finding, std::uint64_t rom_area) {
    const std::string start =
        message::template_warning + name + message::places + section_name(finding.section);
    switch (finding.fault) {
    // The limit printed here is the constant `rom_area_min`, set against the `rom_area` this ROM
    // needs; the other case uses neither.
    case area_fault::section_after_area:
        return start + message::after_area + grouped_digits(rom_area_min) +
               message::bytes_semicolon + rom + message::needs + grouped_digits(rom_area) +
               message::would_hold_rom;
    case area_fault::section_past_end:
        return start + message::up_to_byte + grouped_digits(finding.section.end()) +
               message::dol_of + rom + message::holds + grouped_digits(finding.dol_size) +
               message::can_not_be_loaded;
    // Without a fault the opening built above is dropped and the result is empty, not half a
    // sentence.
    case area_fault::none:
        break;
    }
    return {};
}

std::string unusable_template_line(const std::string& name, bool not_regular) {
    return message::template_unreadable + name +
           (not_regular ? message::not_regular : message::template_unreadable_end);
}

failure shortfall_failure(const std::string& name, const template_shortfall& shortfall) {
    std::string line = message::template_holds + name + message::holds + bytes_of(shortfall.held);
    if (shortfall.header_cut) {
        line += message::before_header;
    } else {
        // With 1,000 bytes held and 1,000 needed, the bare numbers would show no shortfall, so the
        // line adds that one more byte must follow. With 900 held the numbers speak for
        // themselves. `needed` is not used when the header itself is cut.
        line += message::after_header + grouped_digits(shortfall.needed) +
                (shortfall.held == shortfall.needed ? message::and_one_byte_after : "") +
                message::stop;
    }
    // The general data-error failure comes first and the detail is appended to its lines, so the
    // user reads them in that order.
    failure why = failure_of(message::data_error);
    why.lines.push_back(std::move(line));
    return why;
}

std::string not_rom_warning(const std::string& rom, content_kind kind, bool in_archive) {
    return message::warning + not_rom(rom, kind, in_archive) + message::carries_no_game;
}

std::string not_rom_refusal(const std::string& rom, content_kind kind, bool in_archive) {
    return not_rom(rom, kind, in_archive) + message::not_created;
}

std::string template_refusal(const std::string& rom) {
    return rom + message::is_the_template + message::not_created;
}

std::string unread_archive_line(content_kind kind) {
    return std::string(message::rom_is_in) + what_it_is(kind) + message::can_not_read;
}

std::string reason_line(const std::string& about, const std::string& reason) {
    return about + message::reason + reason + message::reason_end;
}

const char* archive_line(archive_fault fault) {
    switch (fault) {
    case archive_fault::no_single_rom:
        return message::archive_no_rom;
    case archive_fault::unsupported:
        return message::archive_unsupported;
    case archive_fault::damaged:
        return message::archive_damaged;
    case archive_fault::read_failed:
    case archive_fault::none:
        break;
    }
    return message::rom_unreadable;
}

// `contents.fault` is read only for an archive fault, and `contents.content` only for an archive
// of an unread kind; the other refusals decide the line by themselves.
failure refusal_failure(const rom_contents& contents) {
    switch (contents.refusal) {
    case rom_refusal::split_part:
    case rom_refusal::archive_unsupported:
        return failure_of(message::archive_unsupported);
    case rom_refusal::archive_fault:
        return failure_of(archive_line(contents.fault));
    case rom_refusal::seven_zip_or_rar:
        return failure_of(message::rom_in_7z_or_rar);
    case rom_refusal::apple_double:
        return failure_of(message::rom_is_apple_double);
    case rom_refusal::unread_archive:
        return failure_of(unread_archive_line(contents.content));
    case rom_refusal::unreadable:
    case rom_refusal::none:
        break;
    }
    return failure_of(message::rom_unreadable);
}

// Split parts and unsupported archives share a line in refusal_failure but count differently here,
// so their cases can not be merged.
input_kind kind_of_refused(rom_refusal refusal, archive_fault fault, bool in_archive) {
    switch (refusal) {
    case rom_refusal::split_part:
    case rom_refusal::unread_archive:
        return input_kind::archive_without_rom;
    case rom_refusal::archive_fault:
        // An archive with no single ROM counts as one without a ROM; a damaged one still counts as
        // a ROM that failed.
        return fault == archive_fault::no_single_rom ? input_kind::archive_without_rom
                                                     : input_kind::rom;
    // Inside an archive, these are the archive's fault: its ROM is what
    // did not make it.
    case rom_refusal::seven_zip_or_rar:
        // A 7z or RAR file given directly counts as an archive without a ROM, but one found inside
        // another archive counts as a ROM.
        return in_archive ? input_kind::rom : input_kind::archive_without_rom;
    case rom_refusal::apple_double:
        return in_archive ? input_kind::rom : input_kind::not_a_rom;
    case rom_refusal::archive_unsupported:
    case rom_refusal::unreadable:
    case rom_refusal::none:
        break;
    }
    return input_kind::rom;
}

}  // namespace vostrel
