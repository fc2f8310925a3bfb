#pragma once

// Writing a DOL from a ROM and the template: to its target, committed at
// once or later, or to standard output.

#include <filesystem>
#include <optional>
#include <utility>

#include "app/result.hpp"
#include "app/rom_input.hpp"
#include "app/template_input.hpp"
#include "system/output_check.hpp"
#include "system/pending_output.hpp"

namespace vostrel {

// A DOL written to its temporary file, which waits to be committed: the
// result it gets if it is, and the file (none when the DOL failed).
struct written_dol {
    // Not explicit: a result alone is that of a DOL that was not written.
    written_dol(dol_result done, std::optional<pending_output> file = std::nullopt)
        : result(std::move(done)), output(std::move(file)) {}

    dol_result result;
    std::optional<pending_output> output;
};
written_dol write_pending_dol(template_input& template_file, rom_input& rom,
                              const output_target& target);

// The result of a DOL whose commit failed at some step: `lost_name`, when
// another program took the name under -n meanwhile, which is kept.
dol_result commit_failure(bool lost_name, system_error_code error);

// Writes the DOL of `rom` to `target`: nothing is under the target's name
// until the whole DOL is, and it is on the disk, name and all, when this
// returns it created.
dol_result write_dol(template_input& template_file, rom_input& rom, const output_target& target);

// The target chosen and the DOL written, for a run that makes one DOL.
dol_result convert(template_input& template_file, rom_input& rom, const std::filesystem::path& name,
                   const run_inputs& inputs, bool keep_existing);

// -o -: the DOL written to standard output, which may be neither a
// terminal nor one of `inputs`. What was written before a failure stays
// written: a pipe can't take it back.
dol_result write_to_standard_output(template_input& template_file, rom_input& rom,
                                    const run_inputs& inputs);

}  // namespace vostrel
