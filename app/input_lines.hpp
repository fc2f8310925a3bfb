#pragma once

// The lines that say what an input is when it is not what the run takes:
// a template whose DOL header can not start, one that ends too early, a
// file that is no ROM.

#include <cstdint>
#include <string>

#include "app/result.hpp"
#include "dol/template_check.hpp"
#include "rules/content_kind.hpp"
#include "rules/rom_contents.hpp"

namespace vostrel {

// The warning for a template whose header has `finding`, `name` as the
// lines show it.
std::string template_warning(const std::string& name, const header_finding& finding);

// The warning for the DOL of the ROM `rom` (as the lines show it) with a
// ROM area of `rom_area` bytes.
std::string rom_area_warning(const std::string& name, const std::string& rom,
                             const area_finding& finding, std::uint64_t rom_area);

// The line for a template, `name` as the lines show it, that can not be
// used: a pipe or a device (`not_regular`) can't be read again for the
// next DOL, and may never end.
std::string unusable_template_line(const std::string& name, bool not_regular);

// The data-error line and the line that says how the template falls short.
failure shortfall_failure(const std::string& name, const template_shortfall& shortfall);

// A file of `kind` given as a ROM, `in_archive` when an archive holds it:
// the warning when it still makes a DOL, the line that refuses it when it
// does not.
std::string not_rom_warning(const std::string& rom, content_kind kind, bool in_archive);
std::string not_rom_refusal(const std::string& rom, content_kind kind, bool in_archive);

// The line that refuses, in a set, the template given as one of its ROMs.
std::string template_refusal(const std::string& rom);

// The line that refuses an archive of `kind` that this program can not
// read.
std::string unread_archive_line(content_kind kind);

// The line after `about` that gives what the system, or the browser, said
// of a failure.
std::string reason_line(const std::string& about, const std::string& reason);

// The line for an archive whose ROM can not be read for `fault`; the
// ROM's unreadable line when the archive's file could not be read.
const char* archive_line(archive_fault fault);

// The lines that refuse a file for what it holds, for every refusal but
// `unreadable`, whose line depends on how the file is read.
failure refusal_failure(const rom_contents& contents);

// What a file refused for `refusal` is, as a set counts it; `in_archive`
// when the refusal is of what an archive holds.
input_kind kind_of_refused(rom_refusal refusal, archive_fault fault, bool in_archive);

}  // namespace vostrel
