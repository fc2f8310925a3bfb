#pragma once

// Writing a DOL from a ROM and the template: to its target, committed at
// once or later, or to standard output; or, writing nothing, what writing
// it would do, and whether a DOL on the disk is the one they make.

#include <cstdint>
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

// The target chosen and the DOL written, for a run that makes one DOL; with
// `dry_run`, what writing it would do.
dol_result convert(template_input& template_file, rom_input& rom, const std::filesystem::path& name,
                   const run_inputs& inputs, bool keep_existing, bool dry_run);

// -o -: the DOL written to standard output, which may be neither a
// terminal nor one of `inputs`. What was written before a failure stays
// written: a pipe can't take it back.
dol_result write_to_standard_output(template_input& template_file, rom_input& rom,
                                    const run_inputs& inputs, bool dry_run);

// --dry-run: what making the DOL of `rom` would do, with nothing written,
// as the sizes tell it; an archive's ROM is read through, since a damaged
// one makes no DOL. Created, for a DOL that would be, with its size.
dol_result would_make(template_input& template_file, rom_input& rom);
// The same for the DOL written to `target`, which may be refused there;
// `folder_made`: into a folder that the run would make first.
dol_result would_write(template_input& template_file, rom_input& rom, const output_target& target,
                       bool folder_made);

// The DOL at a path, read back from the disk, against the one that `rom`
// and the template make.
struct dol_check {
    enum class verdict {
        matches,
        differs,  // from byte `figure` on, counted from 0
        shorter,  // by `figure` bytes
        longer,   // by `figure` bytes
        missing,
        unreadable,  // `error` says why
        not_regular,
        not_made,  // `made` says why the DOL to compare with could not be made
    };
    verdict what = verdict::not_made;
    std::uint64_t figure = 0;
    system_error_code error;
    dol_result made;
};
dol_check check_dol(template_input& template_file, rom_input& rom,
                    const std::filesystem::path& dol);

}  // namespace vostrel
