#pragma once

// What a run says of its DOLs, and the exit status it ends with.

#include <filesystem>
#include <string>

#include "app/result.hpp"

namespace vostrel {

// Prints what became of a DOL: the warning of a cut or an empty ROM and
// the success line naming `dol`, the line of a DOL kept, or the failure's
// lines. `about`, in a batch, names the ROM before every line but the
// success line.
void report(const dol_result& result, const std::string& dol, const std::string& about = {});

// The same for the DOL written to standard output, which no file name
// names.
void report_on_standard_output(const dol_result& result);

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
