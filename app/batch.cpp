#include "app/batch.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/chunk.hpp"
#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "app/report.hpp"
#include "app/rom_input.hpp"
#include "app/target.hpp"
#include "app/template_input.hpp"
#include "app/write_dol.hpp"
#include "app/written_dols.hpp"
#include "system/console.hpp"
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

// The DOL of ROM number `i`, which no input of the run and no earlier DOL
// of it may be: written to its temporary file, which waits to be
// committed.
made_dol make_batch_dol(template_input& template_file, const batch_roms& set, std::size_t i,
                        const written_dols& written, bool keep_existing) {
    // An interrupt ends the run before the next ROM is opened.
    if (interrupt_requested != 0) {
        return {interrupted()};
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
        return {std::move(result)};
    }
    // A set's readme and cover art come with its ROMs under a wildcard, and
    // so does the template that sits among them: they make no DOL, and are
    // counted apart.
    const rom_input& bytes = *opened.rom;
    const bool is_template = set.inputs.identity(i + 1).same_as(set.inputs.identity(0));
    if (bytes.content != content_kind::rom || is_template) {
        const std::string name = printable(bytes.path);
        dol_result result =
            failed(dol_step::input,
                   is_template ? template_refusal(name)
                               : not_rom_refusal(name, bytes.content, bytes.archive != nullptr));
        result.what = input_kind::not_a_rom;
        result.names_itself = true;
        return {std::move(result)};
    }
    const target_choice choice = choose_target(written.dol_of(i), set.inputs, keep_existing);
    if (choice.why.failed()) {
        return {failed(choice.step, choice.why)};
    }
    // Named as the earlier DOL is, which on Windows may differ in case.
    // Under -n too: what is there is this run's, not a file kept.
    if (const std::optional<std::size_t> writer = written.writer_of(choice.target, i)) {
        return {failed(dol_step::name, message::written_earlier +
                                           printable(written.dol_of(*writer)) +
                                           message::written_earlier_end)};
    }
    if (choice.kept) {
        // It stands for this ROM's DOL from now on: a later ROM of the run
        // under the same name is refused, as if this one had written it.
        dol_result result = kept();
        result.written = choice.target.existing;
        return {std::move(result)};
    }
    written_dol done = write_pending_dol(template_file, *opened.rom, choice.target);
    return {std::move(done.result), done.output ? waiting(std::move(*done.output)) : nullptr};
}

// What was given that made no DOL and was no ROM's failure, counted for
// the summary.
struct set_tally {
    std::size_t not_roms = 0;
    std::size_t folders = 0;
    std::size_t archives_without_rom = 0;

    void add(const dol_result& result) {
        switch (result.what) {
        case input_kind::not_a_rom:
            ++not_roms;
            break;
        case input_kind::folder:
            ++folders;
            break;
        case input_kind::archive_without_rom:
            ++archives_without_rom;
            break;
        case input_kind::rom:
            break;
        }
    }
    // The ROMs among `given` inputs.
    std::size_t roms(std::size_t given) const {
        return given - not_roms - folders - archives_without_rom;
    }
};

// A clause of the summary: `count`, then what is said of one or of many.
void add_clause(std::string& summary, std::size_t count, const char* one, const char* many) {
    if (count != 0) {
        summary += message::summary_clause + std::to_string(count) + (count == 1 ? one : many);
    }
}

// The line that ends a run of more than one ROM.
void print_summary(const chunk& dols, const set_tally& tally, std::size_t given,
                   bool template_warned) {
    std::string summary = std::to_string(dols.created()) + message::summary_of +
                          std::to_string(tally.roms(given)) + message::summary_created;
    add_clause(summary, dols.replaced(), message::summary_replacing_one,
               message::summary_replacing);
    add_clause(summary, dols.kept(), message::summary_kept, message::summary_kept);
    add_clause(summary, tally.not_roms, message::summary_not_rom, message::summary_not_roms);
    add_clause(summary, tally.folders, message::summary_folder, message::summary_folders);
    add_clause(summary, tally.archives_without_rom, message::summary_archive,
               message::summary_archives);
    if (template_warned) {
        summary += message::summary_clause + std::string(message::summary_from_template);
    }
    print_line(summary + message::stop);
}

}  // namespace

int run_batch(std::vector<argument> arguments, const std::filesystem::path& folder,
              const std::filesystem::path& template_name, bool keep_existing) {
    const opened_template found = template_input::open(template_name);
    if (!found.file) {
        report(found.why);
        return exit_failed;
    }
    template_input& template_file = *found.file;
    // Said once, before the ROMs' lines: it holds for every DOL.
    const std::string template_warning = template_file.warning();
    if (!template_warning.empty()) {
        print_line(template_warning);
    }
    const step_outcome made = usable_name(folder) ? make_folder(folder) : step_outcome{};
    if (!made.done) {
        report(failure_of(message::output_folder_failed, made.error));
        return exit_failed;
    }

    // From here on something is made: an interrupt, while thousands of
    // ROMs are looked up before the first DOL, gets its line and status.
    catch_interrupts();
    const batch_roms set(std::move(arguments), template_file);
    // A card pulled takes the folder with it: every later DOL would fail
    // alike.
    const file_identity folder_at_start = identify(folder);
    written_dols written(set.roms, folder, set.count);
    const auto about = [&](std::size_t rom) {
        return printable(std::filesystem::path(set.roms[rom])) + message::rom_separator;
    };
    set_tally tally;
    chunk dols({[&](std::size_t rom, const dol_result& result) {
                    report(result, printable(written.dol_of(rom)), about(rom));
                },
                [&](std::size_t rom) { written.withdraw(rom); }});
    for (std::size_t i = 0; i < set.roms.size(); ++i) {
        if (set.repeated[i]) {
            continue;
        }
        memory_line_names(std::filesystem::path(set.roms[i]));
        std::optional<made_dol> done = dols.make(
            [&] { return make_batch_dol(template_file, set, i, written, keep_existing); });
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
    if (set.count > 1) {
        print_summary(dols, tally, set.count, !template_warning.empty());
    }
    // An interrupt after the last DOL took its name: the DOLs are made, and
    // the run still ends by the signal.
    if (interrupt_requested != 0) {
        return exit_interrupted;
    }
    // Files that are no ROMs fail nothing; an archive whose ROM could not
    // be read holds a game that did not make it.
    const bool every_rom = dols.created() + dols.kept() == tally.roms(set.count);
    return every_rom && tally.archives_without_rom == 0 ? exit_success : exit_failed;
}

}  // namespace vostrel
