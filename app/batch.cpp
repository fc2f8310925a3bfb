#include "app/batch.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/collection.hpp"
#include "app/console.hpp"
#include "app/convert.hpp"
#include "app/file_identity.hpp"
#include "app/hash_index.hpp"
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
// ROM replaces one, nor is counted as kept for another ROM's DOL. They are
// found through hashes of their names and files, each hit checked against
// the DOL itself, so that a DOL costs the same however many came before it.
// Its room is taken before the first DOL: nothing long-lived is allocated
// between the buffers that each DOL takes and gives back, so memory stays
// flat however many ROMs there are.
class written_dols {
public:
    written_dols(const std::vector<argument>& roms, const std::filesystem::path& folder,
                 std::size_t count)
        : roms_(roms), folder_(folder), files_(roms.size()), by_name_(count), by_file_(count) {}

    // Where the DOL of ROM number `rom` goes.
    std::filesystem::path dol_of(std::size_t rom) const {
        return path_in_folder(folder_.native(), dol_name_for(roms_[rom], on_windows).native(),
                              on_windows);
    }

    // The DOLs come in the ROMs' order, so the lowest ROM number found is
    // the earliest DOL.
    void add(std::size_t rom, const file_identity& file) {
        by_name_.insert(name_hash_ignoring_case(dol_name_for(roms_[rom], on_windows).native()),
                        rom);
        if (file.known) {
            files_[rom] = {file.device, file.index};
            by_file_.insert(identity_hash(file.device, file.index), rom);
        }
    }

    // The earlier ROM whose DOL `target`, the DOL of ROM number `rom`,
    // would replace: found by name (all go into one folder), and, when the
    // target is there already, by identity or by its name ignoring case
    // (folded_case, in every script), which catches "Sonic.dol" and
    // "SONIC.dol", or full-width and Armenian names in either case, on a
    // file system that ignores case, FAT and exFAT through FUSE included,
    // where two spellings of one file report two inode numbers.
    //
    // Where the folder ignores case, names that are one ignoring case
    // collide whether or not the target is there yet: the card's own
    // folding may keep apart names that Unicode's folds together (exFAT's
    // table knows neither Deseret nor the title case of ǅ), and a run must
    // then refuse the second ROM in its first run as in every later one,
    // where the first one's DOL is there.
    std::optional<std::size_t> writer_of(const output_target& target, std::size_t rom) const {
        // One stem makes one name, which hashes alike ignoring case too.
        const native_view stem = dol_stem(roms_[rom], on_windows);
        const std::filesystem::path name = dol_name_for(roms_[rom], on_windows);
        const bool ignoring_case = folder_ignores_case_now();
        std::optional<std::size_t> found =
            by_name_.lowest(name_hash_ignoring_case(name.native()), [&](std::size_t k) {
                return ignoring_case
                           ? same_name_ignoring_case(name.native(),
                                                     dol_name_for(roms_[k], on_windows).native())
                           : dol_stem(roms_[k], on_windows) == stem;
            });
        if (!target.replaces_existing) {
            return found;
        }
        const file_identity& existing = target.existing;
        if (existing.known) {
            earliest(
                found,
                by_file_.lowest(identity_hash(existing.device, existing.index), [&](std::size_t k) {
                    return files_[k].device == existing.device && files_[k].index == existing.index;
                }));
        }
        earliest(found, entry_like(target.path));
        return found;
    }

private:
    static void earliest(std::optional<std::size_t>& found, std::optional<std::size_t> other) {
        if (other && (!found || *other < *found)) {
            found = other;
        }
    }

    // The first DOL whose entry `path` is (entry_of): on ext4 "SONIC.dol"
    // that an earlier run made beside "Sonic.dol" is a file of its own,
    // which the first run wrote and a second may replace. The DOLs' folder
    // is looked at once.
    std::optional<std::size_t> entry_like(const std::filesystem::path& path) const {
        entry_of target(path);
        return by_name_.lowest(name_hash_ignoring_case(target.name()), [&](std::size_t k) {
            return target.named_by(file_name_of(dol_of(k).native(), on_windows), [&] {
                if (!dols_folder_) {
                    dols_folder_ = identify(folder_of(dol_of(k)));
                }
                return *dols_folder_;
            });
        });
    }

    // Whether the DOLs' folder ignores case, looked at once.
    bool folder_ignores_case_now() const {
        if (!dols_folder_ignores_case_) {
            dols_folder_ignores_case_ = folder_ignores_case(folder_);
        }
        return *dols_folder_ignores_case_;
    }

    const std::vector<argument>& roms_;
    const std::filesystem::path& folder_;
    // The file of each ROM's DOL, once it has one whose file is known.
    struct known_file {
        std::uint64_t device = 0;
        std::uint64_t index = 0;
    };
    std::vector<known_file> files_;
    hash_index by_name_;
    hash_index by_file_;
    mutable std::optional<file_identity> dols_folder_;
    mutable std::optional<bool> dols_folder_ignores_case_;
};

// The DOL of ROM number `i`, named `dol`, which no input of the run and no
// earlier DOL of it may be.
dol_result make_batch_dol(template_input& template_file, const std::vector<argument>& roms,
                          std::size_t i, const std::filesystem::path& dol, const run_inputs& inputs,
                          const written_dols& written, bool keep_existing) {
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
    run_inputs inputs(roms.size() + 1);
    inputs.add(template_file->as_input());
    for (const argument& rom : roms) {
        inputs.add({rom, identify(rom)});
    }
    // A file given again, by the same name or another (a link, or two
    // patterns that match it), is one ROM: its first name makes its DOL.
    std::vector<bool> repeated(roms.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < roms.size(); ++i) {
        const std::optional<std::size_t> first = inputs.first_that_is(inputs.identity(i + 1), 1);
        repeated[i] = first && *first != i + 1;
        count += repeated[i] ? 0U : 1U;
    }

    catch_interrupts();
    written_dols written(roms, folder, count);
    std::size_t created = 0;
    std::size_t kept_dols = 0;
    for (std::size_t i = 0; i < roms.size(); ++i) {
        if (repeated[i]) {
            continue;
        }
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
    if (count > 1) {
        std::string summary = std::to_string(created) + message::summary_of + std::to_string(count);
        summary += kept_dols == 0 ? std::string(message::summary_end)
                                  : message::summary_created + std::to_string(kept_dols) +
                                        message::summary_kept;
        print_line(summary);
    }
    return created + kept_dols == count ? exit_success : exit_failed;
}

}  // namespace vostrel
