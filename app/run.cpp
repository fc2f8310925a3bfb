#include "app/run.hpp"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/batch.hpp"
#include "app/dry_run.hpp"
#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "app/report.hpp"
#include "app/rom_input.hpp"
#include "app/target.hpp"
#include "app/template_input.hpp"
#include "app/write_dol.hpp"
#include "rules/collection.hpp"
#include "rules/command_line.hpp"
#include "rules/windows_paths.hpp"
#include "system/console.hpp"
#include "system/paths.hpp"
#include "system/pending_output.hpp"
#include "system/platform.hpp"
#include "system/process.hpp"

#ifndef VOSTREL_VERSION
#define VOSTREL_VERSION "unknown"
#endif

namespace vostrel {
namespace {

int fail(const failure& why) {
    report(why);
    return exit_failed;
}

int fail(std::string line) {
    return fail(failure_of(std::move(line)));
}

// The line for a -d folder with a quote in its name, which Windows never
// holds: the C runtime made one argument of it and what followed, often
// every ROM. Nothing when the folder is no such name.
std::optional<std::string> quoted_folder_line(const run_plan& plan) {
    if (!on_windows || (plan.mode != run_mode::batch && plan.problem != usage_problem::no_rom)) {
        return std::nullopt;
    }
    const auto meant = folder_meant(native_view(plan.output_folder.native()));
    if (!meant) {
        return std::nullopt;
    }
    return message::folder_holds_quote + printable(plan.output_folder) +
           message::folder_holds_quote_middle + printable(*meant) +
           message::folder_holds_quote_end + message::see_help;
}

std::string usage_error_line(const run_plan& plan) {
    std::string line;
    switch (plan.problem) {
    case usage_problem::unknown_option:
        line = message::unknown_option + printable(plan.option) + message::unknown_option_end;
        break;
    case usage_problem::missing_value:
        line = message::needs_value + printable(plan.option) + message::needs_value_end;
        break;
    case usage_problem::repeated_option:
        line = printable(plan.option) + message::given_twice_end;
        break;
    case usage_problem::several_roms_for_output:
        line = message::one_rom_for_output;
        break;
    case usage_problem::both_outputs:
        line = message::both_outputs;
        break;
    case usage_problem::options_together:
        line = printable(plan.option) + message::together_and + printable(plan.other_option) +
               message::together_end;
        break;
    case usage_problem::verify_needs_output:
        line = message::verify_needs_output;
        break;
    case usage_problem::reads_back_standard_output:
        line = printable(plan.option) + message::can_not_read_back_standard_output;
        break;
    case usage_problem::no_rom:
    case usage_problem::none:
        return message::no_argument;
    }
    return line + message::see_help;
}

// The ROM and the template of a run that makes one DOL, opened in this
// order, so that an unreadable ROM is told first; or the line that ends
// the run.
struct one_dol_inputs {
    std::unique_ptr<rom_input> rom;
    std::unique_ptr<template_input> template_file;
    failure why;  // what ends the run

    // What the DOL may not replace.
    run_inputs inputs(const std::filesystem::path& rom_path) const {
        run_inputs listed(2);
        listed.add({rom_path.native(), rom->file.identity()});
        listed.add(template_file->as_input());
        return listed;
    }
};

// `dialogue`: the run asks for the name, and its user may have started the
// program by a double click, from elsewhere than the template's folder.
one_dol_inputs open_one_dol_inputs(const std::filesystem::path& rom_path, const run_plan& plan,
                                   bool dialogue) {
    one_dol_inputs inputs;
    opened_rom opened = open_rom(rom_path, dialogue ? rom_use::dialogue : rom_use::single);
    if (!opened.rom) {
        inputs.why = std::move(opened.why);
        return inputs;
    }
    // The DOL written is compared with what the ROM makes when read again,
    // which a pipe can't give; known before anything is asked or written.
    if (plan.read_back && !opened.rom->file.size()) {
        inputs.why = failure_of(message::read_again_needs_file);
        return inputs;
    }
    inputs.rom = std::move(opened.rom);
    const std::filesystem::path& template_name = plan.template_file;
    opened_template found = template_input::open(template_name);
    inputs.template_file = std::move(found.file);
    inputs.why = std::move(found.why);
    if (dialogue && found.not_in_places) {
        inputs.why.lines.insert(inputs.why.lines.begin(), message::no_template);
    }
    if (dialogue && inputs.template_file && inputs.template_file->is_standard_input()) {
        inputs.why = failure_of(message::template_is_standard_input);
    }
    return inputs;
}

// What the inputs are, said before anything is asked or written: a file
// that is no ROM still makes its DOL, as the user named it, and so does a
// template whose header can not start. `of_rom`: a verify says nothing of
// what the ROM is, since the DOL was made of it, warned of or not.
void warn_of(const one_dol_inputs& inputs, bool of_rom) {
    // The template's first, as a set hears it before its ROMs' lines.
    warn_of_template(*inputs.template_file);
    const rom_input& rom = *inputs.rom;
    if (of_rom && rom.contents.content != content_kind::rom) {
        print_line(not_rom_warning(printable(rom.path), rom.contents.content,
                                   rom.contents.archive != nullptr));
    }
}

// The status of a run that made one DOL. An interrupt that came once the
// DOL had its name leaves it made, and still ends the run by the signal,
// so that a loop around it stops.
int ended_by(const dol_result& result) {
    return interrupt_requested != 0 ? exit_interrupted : exit_status_of(result);
}

// The end of a run that makes one DOL: its lines and its status. A dry run
// says what it would do, and whether the DOL would fit; --read-back reads
// the DOL made back from the disk, against what the ROM, read again, makes.
int finish(dol_result result, const std::filesystem::path& name, const std::filesystem::path& rom,
           one_dol_inputs& inputs, const run_plan& plan) {
    if (plan.dry_run) {
        report_dry_run(result, printable(rom), printable(name));
        room_needed room(folder_of(name));
        room.add(result);
        const bool fits = room.report(result.status == dol_status::created ? 1 : 0);
        return fits || result.status != dol_status::created ? ended_by(result) : exit_failed;
    }
    if (plan.read_back && result.status == dol_status::created && interrupt_requested == 0) {
        opened_rom again = open_rom(rom, rom_use::single);
        std::optional<dol_result> found;
        if (!again.rom) {
            found = failed(dol_step::input, std::move(again.why));
        } else {
            found = read_back_result(check_dol(*inputs.template_file, *again.rom, name),
                                     printable(name), printable(rom));
        }
        if (found && found->status != dol_status::interrupted) {
            result = std::move(*found);
        }
    }
    report(result, printable(name));
    return ended_by(result);
}

// --verify -o FILE: the DOL there against what the ROM makes.
int verify_one(one_dol_inputs& inputs, const std::filesystem::path& name,
               const std::filesystem::path& rom) {
    const target_choice named = name_to_check(name, inputs.inputs(rom));
    if (named.why.failed()) {
        report(named.why);
        return exit_failed;
    }
    const dol_check check = check_dol(*inputs.template_file, *inputs.rom, name);
    report_check(check, printable(name), printable(rom));
    if (check.what == dol_check::verdict::not_made) {
        return ended_by(check.made);
    }
    if (interrupt_requested != 0) {
        return exit_interrupted;
    }
    return check.what == dol_check::verdict::matches ? exit_success : exit_failed;
}

int run_dialogue(const run_plan& plan) {
    const std::filesystem::path rom_path(plan.roms.front());
    one_dol_inputs inputs = open_one_dol_inputs(rom_path, plan, true);
    if (inputs.why.failed()) {
        return fail(inputs.why);
    }
    warn_of(inputs, true);
    // Several files dropped onto the program: the user may stop at the
    // prompt rather than convert only the first.
    if (plan.roms.size() > 1) {
        print_line(message::only_first + printable(rom_path) + message::only_first_end);
    }

    // From here on an interrupt is caught: at the prompt it ends the run
    // with nothing created; later the copy stops and cleans up.
    catch_interrupts();
    print_line(message::prompt);
    const name_reply reply = read_output_name();
    switch (reply.status) {
    case name_status::interrupted:
        return exit_interrupted;
    case name_status::none:
        return fail(message::no_name);
    case name_status::too_long:
        return fail(message::name_too_long);
    case name_status::invalid:
        return fail(message::name_invalid);
    case name_status::ok:
        break;
    }
    // The inputs stay open until the end of the run: nothing needs them
    // closed before the output appears. The typed name is printed as every
    // other name is: it may hold characters that reorder the line, or bytes
    // that are not text.
    const std::filesystem::path name = path_from_utf8(reply.name);
    return finish(convert(*inputs.template_file, *inputs.rom, name, inputs.inputs(rom_path),
                          plan.keep_existing, plan.dry_run),
                  name, rom_path, inputs, plan);
}

// -o: the dialogue without its question, so nothing may be written that
// the user could not have stopped at the prompt.
int run_single(const run_plan& plan) {
    const std::filesystem::path rom_path(plan.roms.front());
    one_dol_inputs inputs = open_one_dol_inputs(rom_path, plan, false);
    if (inputs.why.failed()) {
        return fail(inputs.why);
    }
    warn_of(inputs, !plan.verify);
    catch_interrupts();
    if (plan.verify) {
        return verify_one(inputs, plan.output, rom_path);
    }
    if (names_standard_output(plan.output, on_windows)) {
        const dol_result result = write_to_standard_output(*inputs.template_file, *inputs.rom,
                                                           inputs.inputs(rom_path), plan.dry_run);
        if (plan.dry_run) {
            report_dry_run(result, printable(rom_path), {});
        } else {
            report_on_standard_output(result);
        }
        return ended_by(result);
    }
    return finish(convert(*inputs.template_file, *inputs.rom, plan.output, inputs.inputs(rom_path),
                          plan.keep_existing, plan.dry_run),
                  plan.output, rom_path, inputs, plan);
}

// Help and version are read, or piped into another program: they carry no
// banner, and a failure to write them is the run's failure.
int print_text(const std::vector<std::string>& lines) {
    bool written = !standard_output_was_closed();
    for (const std::string& line : lines) {
        written = print_line(line) && written;
    }
    return written ? exit_success : exit_failed;
}

// Memory that runs out ends the run with its line, whatever asked for it:
// never an abort that leaves the temporary file behind.
[[noreturn]] void out_of_memory() {
    pending_output::discard_all();
    // A request for memory from here on fails rather than coming back.
    std::set_new_handler(nullptr);
    report_out_of_memory();
    pause_if_own_console(message::press_enter);
    std::_Exit(exit_failed);
}

}  // namespace

void catch_running_out_of_memory() {
    std::set_new_handler(out_of_memory);
}

int run(std::vector<argument> arguments) {
    // Standard output is to carry the DOL: the lines make way, even when
    // the command line then turns out wrong.
    const bool dol_on_standard_output = asks_for_standard_output(arguments, on_windows);
    run_plan plan = parse_command_line(std::move(arguments), on_windows);
    if (plan.mode == run_mode::help) {
        return print_text({std::begin(message::usage_lines), std::end(message::usage_lines)});
    }
    if (plan.mode == run_mode::version) {
        return print_text({std::string(message::version) + VOSTREL_VERSION});
    }
    if (dol_on_standard_output) {
        print_lines_to_standard_error();
    }
    print_line(message::banner);
    if (const std::optional<std::string> line = quoted_folder_line(plan)) {
        return fail(*line);
    }
    switch (plan.mode) {
    case run_mode::usage_error:
        return fail(usage_error_line(plan));
    case run_mode::dialogue:
        return run_dialogue(plan);
    case run_mode::single:
        return run_single(plan);
    case run_mode::batch:
        return run_batch(std::move(plan.roms), plan);
    case run_mode::help:
    case run_mode::version:
        break;
    }
    // Not reached: every mode returns above or before the banner.
    return exit_failed;
}

}  // namespace vostrel
