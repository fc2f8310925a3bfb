#include "app/batch.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/chunk.hpp"
#include "app/dry_run.hpp"
#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "app/report.hpp"
#include "app/rom_input.hpp"
#include "app/summary.hpp"
#include "app/target.hpp"
#include "app/template_input.hpp"
#include "app/write_dol.hpp"
#include "app/written_dols.hpp"
#include "system/console.hpp"
#include "system/disk_space.hpp"
#include "system/exit_status.hpp"
#include "system/file_identity.hpp"
#include "system/file_system.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/process.hpp"
#include "system/wildcards.hpp"

namespace vostrel {
namespace {

// The ROMs of a run after its wildcards, and what no DOL may replace: the
// template, and every ROM, one still to be read or one just read. A file
// given again, by the same name or another (a link, or two patterns that
// match it), is one ROM: its first name makes its DOL.
struct batch_roms {
    batch_roms(std::vector<argument> arguments, const template_input& template_file)
        : roms(expand_wildcards(std::move(arguments))),
          inputs(roms.size() + 1),
          repeated(roms.size()) {
        inputs.add(template_file.as_input());
        for (const argument& rom : roms) {
            inputs.add({rom, identify(rom)});
        }
        for (std::size_t i = 0; i < roms.size(); ++i) {
            const std::optional<std::size_t> first =
                inputs.first_that_is(inputs.identity(i + 1), 1);
            repeated[i] = first && *first != i + 1;
            count += repeated[i] ? 0U : 1U;
        }
    }

    std::vector<argument> roms;
    run_inputs inputs;
    std::vector<bool> repeated;
    std::size_t count = 0;  // the ROMs that are not repeated
};

// ROM number `i` opened, or the result that refuses it: a file that is no
// ROM, an archive without one, one that can not be read.
struct batch_rom {
    std::unique_ptr<rom_input> rom;
    dol_result refused;
};

batch_rom open_batch_rom(const batch_roms& set, std::size_t i) {
    // An interrupt ends the run before the next ROM is opened.
    if (interrupt_requested != 0) {
        return {nullptr, interrupted()};
    }
    const argument& rom = set.roms[i];
    opened_rom opened = open_rom(std::filesystem::path(rom), rom_use::set);
    if (!opened.rom) {
        // A Windows pattern that matched nothing names no file: the
        // system's word on the name would only mislead.
        if (on_windows && wildcard_in(rom)) {
            opened.why.error = {};
        }
        dol_result result = failed(dol_step::input, std::move(opened.why));
        result.what = opened.what;
        result.names_itself = opened.names_itself;
        return {nullptr, std::move(result)};
    }
    // A set's readme and cover art come with its ROMs under a wildcard, and
    // so does the template that sits among them: they make no DOL, and are
    // counted apart.
    const rom_input& bytes = *opened.rom;
    const bool is_template = set.inputs.identity(i + 1).same_as(set.inputs.identity(0));
    if (bytes.contents.content != content_kind::rom || is_template) {
        const std::string name = printable(bytes.path);
        dol_result result = failed(
            dol_step::input, is_template ? template_refusal(name)
                                         : not_rom_refusal(name, bytes.contents.content,
                                                           bytes.contents.archive != nullptr));
        result.what = input_kind::not_a_rom;
        result.names_itself = true;
        return {nullptr, std::move(result)};
    }
    return {std::move(opened.rom), {}};
}

// The refusal of ROM number `rom`'s DOL, which an earlier ROM's has taken.
dol_result written_earlier(const written_dols& written, std::size_t rom) {
    return failed(dol_step::name, message::written_earlier + printable(written.dol_of(rom)) +
                                      message::written_earlier_end);
}

// The DOL of ROM number `i`, which no input of the run and no earlier DOL
// of it may be: written to its temporary file, which waits to be
// committed; with `dry_run`, what writing it would do.
// `folder_made`: a dry run's folder is one the run would make.
made_dol make_batch_dol(template_input& template_file, const batch_roms& set, std::size_t i,
                        const written_dols& written, bool keep_existing, bool dry_run,
                        bool folder_made = false) {
    batch_rom opened = open_batch_rom(set, i);
    if (!opened.rom) {
        return {std::move(opened.refused)};
    }
    const target_choice choice = choose_target(written.dol_of(i), set.inputs, keep_existing);
    if (choice.why.failed()) {
        return {failed(choice.step, choice.why)};
    }
    // Named as the earlier DOL is, which on Windows may differ in case.
    // Under -n too: what is there is this run's, not a file kept.
    if (const std::optional<std::size_t> writer = written.writer_of(choice.target, i)) {
        return {written_earlier(written, *writer)};
    }
    if (choice.kept) {
        // It stands for this ROM's DOL from now on: a later ROM of the run
        // under the same name is refused, as if this one had written it.
        dol_result result = kept();
        result.written = choice.target.existing;
        return {std::move(result)};
    }
    if (dry_run) {
        return {would_write(template_file, *opened.rom, choice.target, folder_made)};
    }
    written_dol done = write_pending_dol(template_file, *opened.rom, choice.target);
    return {std::move(done.result), done.output ? waiting(std::move(*done.output)) : nullptr};
}

// --verify: the DOL of ROM number `i` on the disk against the one it
// makes, by the rules that named it: a name that the run refused, or that
// an earlier ROM's DOL took, holds no DOL of this ROM. `refused` takes the
// result of a DOL that was not looked at.
std::optional<dol_check> check_batch_dol(template_input& template_file, const batch_roms& set,
                                         std::size_t i, written_dols& written,
                                         dol_result& refused) {
    batch_rom opened = open_batch_rom(set, i);
    if (!opened.rom) {
        refused = std::move(opened.refused);
        return std::nullopt;
    }
    const std::filesystem::path dol = written.dol_of(i);
    const target_choice named = name_to_check(dol, set.inputs);
    if (named.why.failed()) {
        refused = failed(named.step, named.why);
        return std::nullopt;
    }
    if (const std::optional<std::size_t> writer = written.writer_of(named.target, i)) {
        refused = written_earlier(written, *writer);
        return std::nullopt;
    }
    written.add(i, named.target.existing);
    return check_dol(template_file, *opened.rom, dol);
}

// The set's inputs and where its DOLs go, for every pass.
struct set_run {
    template_input& template_file;
    const batch_roms& set;
    written_dols& written;
    const run_plan& plan;
    bool template_warned;

    std::string dol_name(std::size_t rom) const { return printable(written.dol_of(rom)); }
    std::string rom_name(std::size_t rom) const {
        return printable(std::filesystem::path(set.roms[rom]));
    }
    std::string about(std::size_t rom) const { return rom_name(rom) + message::rom_separator; }
};

int write_set(set_run& run, const std::filesystem::path& folder) {
    const batch_roms& set = run.set;
    written_dols& written = run.written;
    // A card pulled takes the folder with it: every later DOL would fail
    // alike.
    const file_identity folder_at_start = identify(folder);
    set_tally tally;
    chunk_events events{[&](std::size_t rom, const dol_result& result) {
                            report(result, run.dol_name(rom), run.about(rom));
                        },
                        [&](std::size_t rom) { written.withdraw(rom); }, nullptr, nullptr};
    // --read-back: each chunk's DOLs, and then the run's first DOL once
    // more. A card that holds less than it reports wraps the writes past
    // its real size onto what it holds first: the DOLs of later chunks
    // read back well, and the first one no longer does.
    std::optional<std::size_t> first_dol;
    bool first_dol_just_read = false;
    std::size_t overwritten = 0;
    // The DOL of ROM number `rom` read back, or why the ROM can't make the
    // one to compare with.
    const auto read_back = [&](std::size_t rom, dol_result& refused) -> std::optional<dol_check> {
        batch_rom opened = open_batch_rom(set, rom);
        if (!opened.rom) {
            refused = std::move(opened.refused);
            return std::nullopt;
        }
        return check_dol(run.template_file, *opened.rom, written.dol_of(rom));
    };
    if (run.plan.read_back) {
        events.read_back = [&](std::size_t rom) -> std::optional<dol_result> {
            dol_result refused;
            const std::optional<dol_check> check = read_back(rom, refused);
            if (!check) {
                return refused;
            }
            std::optional<dol_result> found =
                read_back_result(*check, run.dol_name(rom), run.rom_name(rom));
            if (!found && !first_dol) {
                first_dol = rom;
                first_dol_just_read = true;
            }
            return found;
        };
        events.read_back_done = [&] {
            if (first_dol_just_read || !first_dol || overwritten != 0) {
                first_dol_just_read = false;
                return;
            }
            dol_result refused;
            const std::optional<dol_check> check = read_back(*first_dol, refused);
            // Only what the card holds counts here, not a ROM changed since.
            if (!check || check->what == dol_check::verdict::matches ||
                check->what == dol_check::verdict::not_made) {
                return;
            }
            report(check_lines(*check, run.dol_name(*first_dol), run.rom_name(*first_dol)));
            print_line(message::written_earlier_overwritten);
            overwritten = 1;
        };
    }
    chunk dols(std::move(events));
    for (std::size_t i = 0; i < set.roms.size(); ++i) {
        if (set.repeated[i]) {
            continue;
        }
        memory_line_names(std::filesystem::path(set.roms[i]));
        std::optional<made_dol> done = dols.make([&] {
            return make_batch_dol(run.template_file, set, i, written, run.plan.keep_existing,
                                  false);
        });
        if (!done) {
            return exit_interrupted;
        }
        if (done->result.status == dol_status::interrupted) {
            dols.interrupt(i);
            return exit_interrupted;
        }
        // The template is the same for every ROM, and so is the folder: the
        // next would fail alike.
        const bool stop = done->result.status == dol_status::data_error ||
                          (done->result.output_failed() && folder_gone(folder, folder_at_start));
        if (done->dol || done->result.status == dol_status::kept) {
            written.add(i, done->result.written);
        }
        tally.add(done->result);
        dols.add(i, std::move(*done));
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
    memory_line_names_no_rom();
    const set_counts counts{dols.created() - overwritten, dols.replaced(), dols.kept()};
    if (set.count > 1) {
        print_line(summary_line(set_pass::write, counts, tally, set.count, run.template_warned));
    }
    // An interrupt after the last DOL took its name: the DOLs are made, and
    // the run still ends by the signal.
    if (interrupt_requested != 0) {
        return exit_interrupted;
    }
    return set_status(counts, tally, set.count);
}

int dry_run_set(set_run& run, const std::filesystem::path& folder) {
    const batch_roms& set = run.set;
    set_tally tally;
    set_counts counts;
    const std::size_t to_make = folders_to_make(folder);
    const bool folder_made = to_make != 0;
    room_needed room(folder, to_make);
    for (std::size_t i = 0; i < set.roms.size(); ++i) {
        if (set.repeated[i]) {
            continue;
        }
        memory_line_names(std::filesystem::path(set.roms[i]));
        const made_dol done = make_batch_dol(run.template_file, set, i, run.written,
                                             run.plan.keep_existing, true, folder_made);
        const dol_result& result = done.result;
        report_dry_run(result, run.rom_name(i), run.dol_name(i), run.about(i));
        if (result.status == dol_status::interrupted) {
            return exit_interrupted;
        }
        if (result.status == dol_status::created || result.status == dol_status::kept) {
            run.written.add(i, result.written);
        }
        counts.made += result.status == dol_status::created ? 1U : 0U;
        counts.replaced += result.status == dol_status::created && result.replaced ? 1U : 0U;
        counts.kept += result.status == dol_status::kept ? 1U : 0U;
        tally.add(result);
        room.add(result, file_name_of(run.written.dol_of(i).native(), on_windows).size());
        if (result.status == dol_status::data_error) {
            break;
        }
    }
    memory_line_names_no_rom();
    if (set.count > 1) {
        print_line(summary_line(set_pass::dry_run, counts, tally, set.count, run.template_warned));
    }
    const bool fits = room.report(counts.made);
    if (interrupt_requested != 0) {
        return exit_interrupted;
    }
    return fits ? set_status(counts, tally, set.count) : exit_failed;
}

int verify_set(set_run& run) {
    const batch_roms& set = run.set;
    set_tally tally;
    set_counts counts;
    for (std::size_t i = 0; i < set.roms.size(); ++i) {
        if (set.repeated[i]) {
            continue;
        }
        memory_line_names(std::filesystem::path(set.roms[i]));
        dol_result refused;
        const std::optional<dol_check> check =
            check_batch_dol(run.template_file, set, i, run.written, refused);
        if (!check) {
            report_not_checked(refused, run.about(i));
            if (refused.status == dol_status::interrupted) {
                return exit_interrupted;
            }
            counts.unnamed += refused.step == dol_step::name ? 1U : 0U;
            tally.add(refused);
            continue;
        }
        report_check(*check, run.dol_name(i), run.rom_name(i), run.about(i));
        if (check->what == dol_check::verdict::not_made) {
            if (check->made.status == dol_status::interrupted) {
                return exit_interrupted;
            }
            // The template is the same for every ROM.
            if (check->made.status == dol_status::data_error) {
                break;
            }
        }
        counts.made += check->what == dol_check::verdict::matches ? 1U : 0U;
    }
    memory_line_names_no_rom();
    if (set.count > 1) {
        print_line(summary_line(set_pass::verify, counts, tally, set.count, run.template_warned));
    }
    if (interrupt_requested != 0) {
        return exit_interrupted;
    }
    return set_status(counts, tally, set.count);
}

}  // namespace

int run_batch(std::vector<argument> arguments, const run_plan& plan) {
    const std::filesystem::path& folder = plan.output_folder;
    const opened_template found = template_input::open(plan.template_file);
    if (!found.file) {
        report(found.why);
        return exit_failed;
    }
    template_input& template_file = *found.file;
    const bool template_warned = warn_of_template(template_file);
    // A verify reads what is there: a folder that is not holds DOLs that
    // are missing.
    if (!plan.verify) {
        const step_outcome made = !usable_name(folder) ? step_outcome{}
                                  : plan.dry_run       ? folder_could_be_made(folder)
                                                       : make_folder(folder);
        if (!made.done) {
            report(failure_of(message::output_folder_failed, made.error));
            return exit_failed;
        }
    }

    // From here on something is made: an interrupt, while thousands of
    // ROMs are looked up before the first DOL, gets its line and status.
    catch_interrupts();
    const batch_roms set(std::move(arguments), template_file);
    written_dols written(set.roms, folder, set.count);
    set_run run{template_file, set, written, plan, template_warned};
    if (plan.verify) {
        return verify_set(run);
    }
    if (plan.dry_run) {
        return dry_run_set(run, folder);
    }
    return write_set(run, folder);
}

}  // namespace vostrel
