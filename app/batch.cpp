#include "app/batch.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/convert.hpp"
#include "app/messages.hpp"
#include "app/run.hpp"
#include "rules/collection.hpp"
#include "rules/hash_index.hpp"
#include "system/console.hpp"
#include "system/file_identity.hpp"
#include "system/output_check.hpp"
#include "system/paths.hpp"
#include "system/pending_output.hpp"
#include "system/platform.hpp"
#include "system/process.hpp"
#include "system/system_error.hpp"
#include "system/wildcards.hpp"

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
        : roms_(roms),
          folder_(folder),
          files_(roms.size()),
          withdrawn_(roms.size()),
          by_name_(count),
          by_file_(count) {}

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

    // The DOL of ROM number `rom`, counted when its temporary file was
    // written, failed to take its name: it stands in no later ROM's way.
    void withdraw(std::size_t rom) { withdrawn_[rom] = true; }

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
                if (withdrawn_[k]) {
                    return false;
                }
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
            earliest(found, by_file_.lowest(
                                identity_hash(existing.device, existing.index), [&](std::size_t k) {
                                    return !withdrawn_[k] && files_[k].device == existing.device &&
                                           files_[k].index == existing.index;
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
            return !withdrawn_[k] &&
                   target.named_by(file_name_of(dol_of(k).native(), on_windows), [&] {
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
    std::vector<bool> withdrawn_;
    hash_index by_name_;
    hash_index by_file_;
    mutable std::optional<file_identity> dols_folder_;
    mutable std::optional<bool> dols_folder_ignores_case_;
};

// The DOL of ROM number `i`, named `dol`, which no input of the run and no
// earlier DOL of it may be: written to its temporary file, which waits to
// be committed.
written_dol make_batch_dol(template_input& template_file, const std::vector<argument>& roms,
                           std::size_t i, const std::filesystem::path& dol,
                           const run_inputs& inputs, const written_dols& written,
                           bool keep_existing) {
    // An interrupt ends the run before the next ROM is opened.
    if (interrupt_requested != 0) {
        return {failed(message::interrupted)};
    }
    const opened_rom opened = open_rom(std::filesystem::path(roms[i]));
    if (opened.failure != nullptr) {
        // A Windows pattern that matched nothing names no file: the
        // system's word on the name would only mislead.
        const bool unmatched = on_windows && wildcard_in(roms[i]);
        return {failed(opened.failure, unmatched ? system_error_code{} : opened.error)};
    }
    const target_choice choice = choose_target(dol, inputs, keep_existing);
    if (!choice.failure.empty()) {
        return {failed(choice.failure, choice.error)};
    }
    // Named as the earlier DOL is, which on Windows may differ in case.
    // Under -n too: what is there is this run's, not a file kept.
    if (const std::optional<std::size_t> writer = written.writer_of(choice.target, i)) {
        return {failed(message::written_earlier + printable(written.dol_of(*writer)) +
                       message::written_earlier_end)};
    }
    if (choice.kept) {
        // It stands for this ROM's DOL from now on: a later ROM of the run
        // under the same name is refused, as if this one had written it.
        dol_result result = kept();
        result.written = choice.target.existing;
        return {std::move(result)};
    }
    return write_pending_dol(template_file, *opened.rom, choice.target);
}

// Whether a DOL failed as its file was written.
bool write_failed(const dol_result& result) {
    return result.status == dol_status::failed && result.line == message::write_failed;
}

// The DOLs of a run, committed a chunk at a time, and every ROM's line,
// which comes out when the DOLs before it are done, in the ROMs' order.
// A card's cost is its waits: a flush of each DOL and of its folder, one
// DOL after the other, costs the card's delay hundreds of times over. So
// the temporary files are written one after the other, each one's disk
// writes started as soon as it is written; then each is flushed, moved
// over its name, and the folder flushed once for all of them.
class chunk {
public:
    // Either bound makes the chunk full. A chunk needs room on the disk
    // for its DOLs beside the old files they replace.
    static constexpr std::size_t most_roms = 32;
    static constexpr std::uint64_t most_bytes = std::uint64_t{64} << 20;

    chunk(const std::vector<argument>& roms, written_dols& written)
        : roms_(roms), written_(written) {
        entries_.reserve(most_roms);
    }

    // ROM number `rom`'s DOL, written or not.
    void add(std::size_t rom, written_dol done) {
        if (done.output || done.result.status == dol_status::kept) {
            written_.add(rom, done.result.written);
        }
        entries_.push_back({rom, std::move(done.result), std::move(done.output), false});
        // A line that no DOL waits before is not held back.
        if (!any_dol([](const pending_output&) { return true; })) {
            (void)commit();
        }
    }

    bool full() const {
        std::uint64_t bytes = 0;
        for (const entry& e : entries_) {
            bytes += e.output ? e.output->size() : 0;
        }
        return entries_.size() >= most_roms || bytes >= most_bytes;
    }

    // Whether committing the chunk frees room on the disk: it replaces
    // old files.
    bool frees_space() const {
        return any_dol([](const pending_output& dol) { return dol.target().replaces_existing; });
    }

    // Commits every DOL of the chunk and prints every ROM's line. After an
    // interrupt only the DOLs that took their names stay, with their lines,
    // and every other temporary file is removed; the interrupted line names
    // the first ROM whose DOL was not made. False then.
    bool commit() {
        const bool whole = interrupt_requested == 0 && flush_each() && name_each();
        flush_folders();
        std::size_t shown = 0;
        for (; shown < entries_.size(); ++shown) {
            const entry& e = entries_[shown];
            if ((e.output && !e.named) || e.result.status == dol_status::interrupted) {
                break;
            }
            report(e.result, printable(dol_of(e)), about(e));
            if (e.result.status == dol_status::created) {
                ++created_;
            } else if (e.result.status == dol_status::kept) {
                ++kept_;
            }
        }
        const bool all_shown = shown == entries_.size();
        if (!whole && !all_shown) {
            report(failed(message::interrupted), printable(dol_of(entries_[shown])),
                   about(entries_[shown]));
        }
        entries_.clear();
        return whole || all_shown;
    }

    // An interrupt came while the DOL of ROM number `rom` was being made:
    // the chunk's DOLs that wait are given up.
    void interrupt(std::size_t rom) {
        if (commit()) {
            report(failed(message::interrupted), printable(written_.dol_of(rom)), about_rom(rom));
        }
    }

    std::size_t created() const { return created_; }
    std::size_t kept() const { return kept_; }

private:
    struct entry {
        std::size_t rom;
        dol_result result;
        std::optional<pending_output> output;  // a DOL that waits
        bool named;                            // it took its name
    };

    // Whether a DOL that waits in the chunk is `such`.
    template <typename Such>
    bool any_dol(Such such) const {
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const entry& e) { return e.output && such(*e.output); });
    }

    std::filesystem::path dol_of(const entry& e) const { return written_.dol_of(e.rom); }

    std::string about_rom(std::size_t rom) const {
        return printable(std::filesystem::path(roms_[rom])) + message::rom_separator;
    }
    std::string about(const entry& e) const { return about_rom(e.rom); }

    // A DOL that failed at a step gets that step's line, and stands in no
    // later ROM's way.
    void fail(entry& e) {
        e.result = commit_failure(*e.output);
        e.output.reset();
        if (e.result.status != dol_status::kept) {
            written_.withdraw(e.rom);
        }
    }

    bool flush_each() {
        for (entry& e : entries_) {
            if (interrupt_requested != 0) {
                return false;
            }
            if (e.output && !e.output->flush()) {
                fail(e);
                // An interrupt that came during the flush is the failure.
                if (e.result.status == dol_status::interrupted) {
                    return false;
                }
            }
        }
        // The last flush may take seconds: an interrupt during it still
        // means the user wants no more DOLs.
        return interrupt_requested == 0;
    }

    bool name_each() {
        for (entry& e : entries_) {
            if (interrupt_requested != 0) {
                return false;
            }
            if (!e.output) {
                continue;
            }
            if (e.output->take_name()) {
                e.named = true;
            } else {
                fail(e);
            }
        }
        return true;
    }

    // Each folder that got a name is flushed once. Should that fail, the
    // names in it may not last: their DOLs are reported as not written.
    // The DOLs that did not take their names are given up.
    void flush_folders() {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            entry& e = entries_[i];
            if (!e.named || flushed_before(i) || e.output->flush_folder()) {
                continue;
            }
            const dol_result failure = failed(message::write_failed, e.output->error());
            for (std::size_t j = i; j < entries_.size(); ++j) {
                entry& other = entries_[j];
                if (other.named && (j == i || other.output->same_folder_as(*e.output))) {
                    other.result = failure;
                    written_.withdraw(other.rom);
                }
            }
        }
        for (entry& e : entries_) {
            if (e.output && !e.named) {
                e.output->discard();
            }
        }
    }

    bool flushed_before(std::size_t i) const {
        for (std::size_t j = 0; j < i; ++j) {
            if (entries_[j].named && entries_[j].output->same_folder_as(*entries_[i].output)) {
                return true;
            }
        }
        return false;
    }

    const std::vector<argument>& roms_;
    written_dols& written_;
    std::vector<entry> entries_;
    std::size_t created_ = 0;
    std::size_t kept_ = 0;
};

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

    // From here on something is made: an interrupt, while thousands of
    // ROMs are looked up before the first DOL, gets its line and status.
    catch_interrupts();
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

    // A card pulled, or its driver gone, takes the folder with it: every
    // later DOL would fail alike. A FUSE card whose driver died still
    // answers for the folder from what the kernel kept, but can list
    // nothing; a folder the user may not list is there all the same.
    const file_identity folder_at_start = identify(folder);
    const auto folder_gone = [&] {
        if (!folder_at_start.known) {
            return false;
        }
        std::error_code unlisted;
        const std::filesystem::directory_iterator listing(folder, unlisted);
        return (unlisted && unlisted != std::errc::permission_denied) ||
               !identify(folder).same_as(folder_at_start);
    };

    written_dols written(roms, folder, count);
    chunk dols(roms, written);
    for (std::size_t i = 0; i < roms.size(); ++i) {
        if (repeated[i]) {
            continue;
        }
        memory_line_names(std::filesystem::path(roms[i]));
        const std::filesystem::path dol = written.dol_of(i);
        written_dol done =
            make_batch_dol(*template_file, roms, i, dol, inputs, written, keep_existing);
        // The chunk's temporary files fill the disk beside the old DOLs they
        // replace: once those are gone there may be room. Not every card
        // says that it is full (fusefat's FAT says "Operation not
        // permitted"), so any write that failed is tried once more then.
        if (write_failed(done.result) && dols.frees_space()) {
            if (!dols.commit()) {
                return exit_interrupted;
            }
            done = make_batch_dol(*template_file, roms, i, dol, inputs, written, keep_existing);
        }
        if (done.result.status == dol_status::interrupted) {
            dols.interrupt(i);
            return exit_interrupted;
        }
        const bool stop = done.result.status == dol_status::data_error ||
                          (write_failed(done.result) && folder_gone());
        dols.add(i, std::move(done));
        // The template is the same for every ROM, and so is the folder: the
        // next would fail alike.
        if (stop) {
            break;
        }
        if (dols.full() && !dols.commit()) {
            return exit_interrupted;
        }
    }
    if (!dols.commit()) {
        return exit_interrupted;
    }
    const std::size_t created = dols.created();
    const std::size_t kept_dols = dols.kept();
    memory_line_names_no_rom();
    if (count > 1) {
        std::string summary = std::to_string(created) + message::summary_of + std::to_string(count);
        summary += kept_dols == 0 ? std::string(message::summary_end)
                                  : message::summary_created + std::to_string(kept_dols) +
                                        message::summary_kept;
        print_line(summary);
    }
    // An interrupt after the last DOL took its name: the DOLs are made, and
    // the run still ends by the signal.
    if (interrupt_requested != 0) {
        return exit_interrupted;
    }
    return created + kept_dols == count ? exit_success : exit_failed;
}

}  // namespace vostrel
