#pragma once

// What a run says of its DOLs, and the exit status it ends with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "app/write_dol.hpp"

namespace vostrel {

// Prints what became of a DOL: the warning of a cut or an empty ROM and
// the success line naming `dol`, the line of a DOL kept, or the failure's
// lines. `about`, in a batch, names the ROM before every line but the
// success line.
void report(const dol_result& result, const std::string& dol, const std::string& about = {});

// The same for the DOL written to standard output, which no file name
// names.
void report_on_standard_output(const dol_result& result);

// --dry-run: what would become of the DOL of the ROM `rom`, named `dol`:
// the warnings the run would print, then the line that says it would be
// written (to standard output, when `dol` is empty) or kept; a refusal's
// lines are the run's.
void report_dry_run(const dol_result& result, const std::string& rom, const std::string& dol,
                    const std::string& about = {});

// What the DOL named `dol` on the disk is against the one that the ROM
// `rom` makes, as lines: one that says it matches, or what is wrong. Not
// for a DOL that could not be made, whose own lines say why.
failure check_lines(const dol_check& check, const std::string& dol, const std::string& rom);

// --verify's lines for a DOL: check_lines, or the lines that say why the
// DOL to compare with could not be made, each after `about`.
void report_check(const dol_check& check, const std::string& dol, const std::string& rom,
                  const std::string& about = {});

// --verify's lines for a DOL that was not compared, for the reason that
// `result` gives: an input refused, or an interrupt.
void report_not_checked(const dol_result& result, const std::string& about = {});

// --read-back: the result of a DOL that was written and read back. Nothing
// when it matches; else the lines that say what the disk holds instead.
std::optional<dol_result> read_back_result(const dol_check& check, const std::string& dol,
                                           const std::string& rom);

// "214.3 MiB": a size as the dry run gives it, in bytes below a KiB.
std::string size_figure(std::uint64_t bytes);

// Prints the template's warning, said once before anything else since it
// holds for every DOL: whether there was one.
bool warn_of_template(const template_input& template_file);

// Prints a failure's lines and, when the system caused it, the line that
// gives its reason, each after `about`.
void report(const failure& why, const std::string& about = {});

// The line that memory running out ends the run with names the ROM at
// hand in a batch, as every other line about it does: it is put together
// before the ROM is opened, when there is still memory for it. Until then,
// after `memory_line_names_no_rom` and outside a batch, it is the bare line.
void memory_line_names(const std::filesystem::path& rom);
void memory_line_names_no_rom();
// Prints that line without asking for memory; when even that can not be
// done, the bare line.
void report_out_of_memory();

// The exit status of a run that made `result` its last word.
int exit_status_of(const dol_result& result);

}  // namespace vostrel
