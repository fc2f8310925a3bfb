#include "app/batch.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/collection.hpp"
#include "app/console.hpp"
#include "app/convert.hpp"
#include "app/file_identity.hpp"
#include "app/messages.hpp"
#include "app/output_check.hpp"
#include "app/paths.hpp"
#include "app/platform.hpp"
#include "app/process.hpp"
#include "app/run.hpp"
#include "app/system_error.hpp"
#include "app/wildcards.hpp"

namespace vostrel {
namespace {

// The DOLs a batch has written (or, with -n, kept) so far, so that no later
// ROM replaces one, nor is counted as kept for another ROM's DOL.
// Its room is taken before the first DOL: nothing long-lived is allocated
// between the buffers that each DOL takes and gives back, so memory stays
// flat however many ROMs there are.
class written_dols {
public:
    written_dols(const std::vector<argument>& roms, const std::filesystem::path& folder)
        : roms_(roms), folder_(folder) {
        indices_.reserve(roms.size());
        files_.reserve(roms.size());
    }

    // Where the DOL of ROM number `rom` goes.
    std::filesystem::path dol_of(std::size_t rom) const {
        return path_in_folder(folder_.native(), dol_name_for(roms_[rom], on_windows).native(),
                              on_windows);
    }

    void add(std::size_t rom, const file_identity& file) {
        indices_.push_back(rom);
        files_.push_back(file);
    }

    // The earlier ROM whose DOL `target`, the DOL of ROM number `rom`,
    // would replace: found by name (all go into one folder), and, when the
    // target is there already, by identity or by its name ignoring case,
    // which catches "Sonic.dol" and "SONIC.dol" on a file system that
    // ignores case, FAT and exFAT through FUSE included, where two
    // spellings of one file report two inode numbers.
    std::optional<std::size_t> writer_of(const output_target& target, std::size_t rom) const {
        const native_view name = dol_stem(roms_[rom], on_windows);
        for (std::size_t k = 0; k < indices_.size(); ++k) {
            if (dol_stem(roms_[indices_[k]], on_windows) == name ||
                (target.replaces_existing &&
                 (target.existing.same_as(files_[k]) ||
                  same_entry_ignoring_case(target.path, dol_of(indices_[k]))))) {
                return indices_[k];
            }
        }
        return std::nullopt;
    }

private:
    const std::vector<argument>& roms_;
    const std::filesystem::path& folder_;
    std::vector<std::size_t> indices_;
    std::vector<file_identity> files_;
};

// The DOL of ROM number `i`, named `dol`, which no input of the run and no
// earlier DOL of it may be.
dol_result make_batch_dol(template_input& template_file, const std::vector<argument>& roms,
                          std::size_t i, const std::filesystem::path& dol,
                          const std::vector<run_input>& inputs, const written_dols& written,
                          bool keep_existing) {
    // An interrupt ends the run before the next ROM is opened.
    if (interrupt_requested != 0) {
        return failed(message::interrupted);
    }
    const opened_rom opened = open_rom(std::filesystem::path(roms[i]));
    if (opened.failure != nullptr) {
        // A Windows pattern that matched nothing names no file: the
        // system's word on the name would only mislead.
        const bool unmatched = on_windows && wildcard_in(roms[i]);
        return failed(opened.failure, unmatched ? system_error_code{} : opened.error);
    }
    const target_choice choice = choose_target(dol, inputs, keep_existing);
    if (!choice.failure.empty()) {
        return failed(choice.failure, choice.error);
    }
    // Named as the earlier DOL is, which on Windows may differ in case.
    // Under -n too: what is there is this run's, not a file kept.
    if (const std::optional<std::size_t> writer = written.writer_of(choice.target, i)) {
        return failed(message::written_earlier + printable(written.dol_of(*writer)) +
                      message::written_earlier_end);
    }
    if (choice.kept) {
        // It stands for this ROM's DOL from now on: a later ROM of the run
        // under the same name is refused, as if this one had written it.
        dol_result result = kept();
        result.written = choice.target.existing;
        return result;
    }
    return write_dol(template_file, *opened.rom, choice.target);
}

}  // namespace

int run_batch(std::vector<argument> arguments, const std::filesystem::path& folder,
              const std::filesystem::path& template_name, bool keep_existing) {
    const opened_template found = template_input::open(template_name);
    if (!found.file) {
        report_failure(found.failure, found.error);
        return exit_failed;
    }
    const std::unique_ptr<template_input>& template_file = found.file;
    system_error_code error;
    if (!usable_name(folder) || !make_folder(folder, &error)) {
        report_failure(message::output_folder_failed, error);
        return exit_failed;
    }

    const std::vector<argument> roms = expand_wildcards(std::move(arguments));
    // No DOL may replace a ROM of the run: one still to be read, or one
    // just read.
    std::vector<run_input> inputs{template_file->as_input()};
    inputs.reserve(roms.size() + 1);
    for (const argument& rom : roms) {
        inputs.push_back({rom, identify(rom)});
    }

    catch_interrupts();
    written_dols written(roms, folder);
    std::size_t created = 0;
    std::size_t kept_dols = 0;
    for (std::size_t i = 0; i < roms.size(); ++i) {
        memory_line_names(std::filesystem::path(roms[i]));
        const std::filesystem::path dol = written.dol_of(i);
        const dol_result result =
            make_batch_dol(*template_file, roms, i, dol, inputs, written, keep_existing);
        report(result, printable(dol),
               printable(std::filesystem::path(roms[i])) + message::rom_separator);
        if (result.status == dol_status::created || result.status == dol_status::kept) {
            written.add(i, result.written);
            ++(result.status == dol_status::created ? created : kept_dols);
            continue;
        }
        if (result.status == dol_status::interrupted) {
            return exit_interrupted;
        }
        // The template is the same for every ROM: the next would fail alike.
        if (result.status == dol_status::data_error) {
            break;
        }
    }
    memory_line_names_no_rom();
    if (roms.size() > 1) {
        std::string summary =
            std::to_string(created) + message::summary_of + std::to_string(roms.size());
        summary += kept_dols == 0 ? std::string(message::summary_end)
                                  : message::summary_created + std::to_string(kept_dols) +
                                        message::summary_kept;
        print_line(summary);
    }
    return created + kept_dols == roms.size() ? exit_success : exit_failed;
}

}  // namespace vostrel
