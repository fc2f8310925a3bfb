#include "app/convert.hpp"

#include <cstddef>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "app/messages.hpp"
#include "app/run.hpp"
#include "dol/archive.hpp"
#include "dol/assemble_dol.hpp"
#include "dol/gzip_reader.hpp"
#include "dol/zip_reader.hpp"
#include "rules/collection.hpp"
#include "system/console.hpp"
#include "system/paths.hpp"
#include "system/pending_output.hpp"
#include "system/platform.hpp"
#include "system/process.hpp"
#include "system/standard_output.hpp"

namespace vostrel {
namespace {

dol_result ended(dol_status status, std::string line, system_error_code error = {}) {
    dol_result result;
    result.status = status;
    result.line = std::move(line);
    result.error = error;
    return result;
}

// The line for an archive whose ROM can not be read.
const char* archive_line(archive_fault fault) {
    switch (fault) {
    case archive_fault::no_single_rom:
        return message::archive_no_rom;
    case archive_fault::unsupported:
        return message::archive_unsupported;
    case archive_fault::damaged:
        return message::archive_damaged;
    case archive_fault::read_failed:
    case archive_fault::none:
        break;
    }
    return message::rom_unreadable;
}

// What the system said of an archive's file whose ROM could not be read
// for `fault`: nothing, when the archive is at fault rather than the file.
system_error_code archive_error(archive_fault fault, const input_file& file) {
    return fault == archive_fault::read_failed ? file.error() : system_error_code{};
}

// What the system said of a ROM whose read failed.
system_error_code rom_error(const rom_input& rom) {
    return rom.archive ? archive_error(rom.archive->fault(), rom.file) : rom.file.error();
}

// The line that refuses a file of `form` where a ROM should be, or nothing
// for a bare ROM. An archive is refused only inside another: the ROM in it
// is not unpacked again.
const char* refusal_of(rom_form form) {
    switch (form) {
    case rom_form::apple_double:
        return message::rom_is_apple_double;
    case rom_form::seven_zip_or_rar:
        return message::rom_in_7z_or_rar;
    case rom_form::zip:
    case rom_form::gzip:
        return message::archive_unsupported;
    case rom_form::bare:
        break;
    }
    return nullptr;
}

// `error` is what the system said of the file whose read or write failed;
// `rom_line` is the line of a ROM that could not be read.
dol_result result_for(assembly_outcome outcome, system_error_code error,
                      const char* rom_line = message::rom_unreadable) {
    switch (outcome) {
    case assembly_outcome::template_data_error:
        return ended(dol_status::data_error, message::data_error);
    case assembly_outcome::template_read_error:
        return ended(dol_status::data_error, message::data_error, error);
    case assembly_outcome::rom_read_error:
        return failed(rom_line, error);
    case assembly_outcome::interrupted:
        return ended(dol_status::interrupted, message::interrupted);
    case assembly_outcome::output_write_error:
    case assembly_outcome::assembled:
        break;
    }
    return failed(message::write_failed, error);
}

// The file that an outcome of the assembly blames.
system_error_code error_of(assembly_outcome outcome, const template_input& template_file,
                           const rom_input& rom, system_error_code output_error) {
    switch (outcome) {
    case assembly_outcome::template_read_error:
        return template_file.error();
    case assembly_outcome::rom_read_error:
        return rom_error(rom);
    case assembly_outcome::output_write_error:
        return output_error;
    case assembly_outcome::template_data_error:
    case assembly_outcome::interrupted:
    case assembly_outcome::assembled:
        break;
    }
    return {};
}

// The result of an assembly that did not end well: its line, and what
// the system said of the file to blame.
dol_result result_of(assembly_outcome outcome, const template_input& template_file,
                     const rom_input& rom, system_error_code output_error) {
    const char* rom_line =
        rom.archive ? archive_line(rom.archive->fault()) : message::rom_unreadable;
    return result_for(outcome, error_of(outcome, template_file, rom, output_error), rom_line);
}

std::string unreadable_template_line(const std::filesystem::path& path) {
    return message::template_unreadable + printable(path) + message::template_unreadable_end;
}

// What the template places depend on, read from the system.
template_search template_search_here() {
    template_search search;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) {
        search.current_folder = current.native();
    }
    if (const std::optional<std::filesystem::path> folder = program_folder()) {
        search.program_folder = folder->native();
    }
    if (!on_windows) {
        search.data_home = environment_value("XDG_DATA_HOME");
        search.data_dirs = environment_value("XDG_DATA_DIRS");
        search.home = environment_value("HOME");
    }
    return search;
}

// Hands the output stream's bytes on to the DOL's file, which is created
// only once the stream's buffer has been allocated.
class sink_to_come final : public byte_sink {
public:
    void attach(byte_sink& sink) { sink_ = &sink; }
    bool write_all(const unsigned char* data, std::size_t size) override {
        return sink_ != nullptr && sink_->write_all(data, size);
    }

private:
    byte_sink* sink_ = nullptr;
};

}  // namespace

bool usable_name(const std::filesystem::path& name) {
    const std::optional<std::string> utf8 = utf8_from_path(name);
    return utf8 && output_name_is_valid(*utf8);
}

opened_rom open_rom(const std::filesystem::path& path) {
    opened_rom opened;
    std::optional<input_file> file = input_file::open(path, nullptr, &opened.error);
    if (!file) {
        opened.failure = message::rom_unreadable;
        return opened;
    }
    auto rom = std::make_unique<rom_input>(std::move(*file));
    rom->raw.peek();
    if (rom->raw.state() == read_status::failed) {
        // A folder opens on Linux, and fails at its first read.
        opened.failure = message::rom_unreadable;
        opened.error = rom->file.error();
        return opened;
    }
    rom_form form = form_of(rom->raw.data(), rom->raw.available());
    // The last part of a split ZIP starts anywhere in its data, its middle
    // parts are all data, and a download cut short may hold nothing yet:
    // their names say what they are.
    if (form == rom_form::bare) {
        switch (archive_named(path.native(), on_windows)) {
        case archive_name::zip:
            form = rom_form::zip;
            break;
        case archive_name::gzip:
            form = rom_form::gzip;
            break;
        case archive_name::split_part:
            opened.failure = message::archive_unsupported;
            return opened;
        case archive_name::none:
            break;
        }
    }
    switch (form) {
    case rom_form::seven_zip_or_rar:
    case rom_form::apple_double:
        opened.failure = refusal_of(form);
        return opened;
    case rom_form::zip:
        if (const std::optional<std::uint64_t> size = rom->file.size()) {
            opened_zip zip = open_zip_rom(rom->file, *size);
            rom->archive = std::move(zip.rom);
            if (!rom->archive) {
                opened.failure = archive_line(zip.fault);
                opened.error = archive_error(zip.fault, rom->file);
                return opened;
            }
        } else {
            // A pipe: the directory at the end can not be read first.
            opened.failure = message::archive_unsupported;
            return opened;
        }
        break;
    case rom_form::gzip:
        rom->archive = open_gzip_rom(rom->raw);
        break;
    case rom_form::bare:
        break;
    }
    if (rom->archive) {
        rom->unpacked = std::make_unique<input_byte_stream>(*rom->archive);
    }
    // An archive's first bytes are inflated and checked here, so that a
    // damaged one is told before anything is asked.
    if (rom->stream().peek() == input_byte_stream::end_of_stream) {
        if (rom->stream().state() == read_status::failed) {
            opened.failure = archive_line(rom->archive->fault());
            opened.error = rom_error(*rom);
            return opened;
        }
        rom->empty = true;
    }
    // What an archive holds is held to what a file given alone is: an
    // archive in it, or macOS's metadata, makes no DOL either.
    if (rom->unpacked && !rom->empty) {
        opened.failure = refusal_of(form_of(rom->unpacked->data(), rom->unpacked->available()));
        if (opened.failure != nullptr) {
            return opened;
        }
    }
    opened.rom = std::move(rom);
    return opened;
}

std::unique_ptr<template_input> template_input::open_at(const std::filesystem::path& path,
                                                        bool* missing, system_error_code* error) {
    if (error != nullptr) {
        *error = {};
    }
    system_error_code failure;
    std::optional<input_file> file = input_file::open(path, missing, &failure);
    if (!file) {
        if (error != nullptr) {
            *error = failure;
        }
        return nullptr;
    }
    auto opened = std::unique_ptr<template_input>(new template_input(std::move(*file), path));
    // An empty file is no template, nor a folder, which Linux opens but
    // will not read.
    if (opened->fresh_->peek() == input_byte_stream::end_of_stream) {
        // Empty, or not readable (a folder, on Linux): only the second is
        // the system's to explain.
        if (error != nullptr && opened->fresh_->state() == read_status::failed) {
            *error = opened->error();
        }
        return nullptr;
    }
    return opened;
}

opened_template template_input::open(const std::filesystem::path& named) {
    opened_template opened;
    std::filesystem::path chosen = named;
    if (chosen.empty()) {
        chosen = environment_value(template_variable);
    }
    if (!chosen.empty()) {
        opened.file = open_at(chosen, nullptr, &opened.error);
        if (!opened.file) {
            opened.failure = {unreadable_template_line(chosen)};
        }
        return opened;
    }

    const std::vector<template_place> places = template_places(template_search_here(), on_windows);
    for (const template_place& place : places) {
        bool missing = false;
        opened.file = open_at(place.file, &missing, &opened.error);
        if (opened.file) {
            return opened;
        }
        if (!missing) {
            opened.failure = {message::no_template, unreadable_template_line(place.file)};
            return opened;
        }
    }
    std::string line = message::looked_for;
    for (std::size_t i = 0; i < places.size(); ++i) {
        line += (i == 0 ? "" : message::looked_for_separator) + printable(places[i].folder);
    }
    // No template anywhere is no fault of the system's.
    opened.failure = {message::no_template, line + message::looked_for_end};
    opened.error = {};
    return opened;
}

template_input::template_input(input_file file, std::filesystem::path path)
    : file_(std::move(file)),
      path_(std::move(path)),
      identity_(file_.identity()),
      fresh_(std::make_unique<input_byte_stream>(file_)) {}

std::unique_ptr<input_byte_stream> template_input::from_the_start() {
    if (fresh_) {
        return std::move(fresh_);
    }
    if (!file_.rewind()) {
        return nullptr;
    }
    return std::make_unique<input_byte_stream>(file_);
}

dol_result failed(std::string line, system_error_code error) {
    // However a step failed, an interrupt that came meanwhile is the cause.
    if (interrupt_requested != 0) {
        return ended(dol_status::interrupted, message::interrupted);
    }
    return ended(dol_status::failed, std::move(line), error);
}

dol_result kept() {
    return ended(dol_status::kept, {});
}

target_choice choose_target(const std::filesystem::path& name, const run_inputs& inputs,
                            bool keep_existing) {
    target_choice choice;
    if (!usable_name(name)) {
        choice.failure = message::name_invalid;
        return choice;
    }
    output_plan plan = check_output(name, inputs);
    plan.target.keep_existing = keep_existing;
    switch (plan.verdict) {
    case output_check::same_as_input:
        choice.failure = message::output_is_input;
        return choice;
    case output_check::is_program:
        choice.failure = message::output_is_program;
        return choice;
    // Under -n too: the file there is not the one asked for.
    case output_check::short_name_of_another:
        choice.failure =
            message::short_name_of + printable(plan.long_name) + message::short_name_of_end;
        return choice;
    case output_check::name_not_valid:
        choice.failure = message::name_invalid;
        return choice;
    case output_check::name_too_long:
        choice.failure = message::name_too_long_for_file_system;
        return choice;
    case output_check::unusable:
        // Whether it could have been replaced does not matter: it stays.
        if (keep_existing && plan.name_taken) {
            choice.kept = true;
            choice.target = std::move(plan.target);
            return choice;
        }
        choice.failure = message::write_failed;
        choice.error = plan.error;
        return choice;
    case output_check::ok:
        break;
    }
    if (keep_existing && plan.name_taken) {
        choice.kept = true;
        choice.target = std::move(plan.target);
        return choice;
    }
    // A DOL named as the template that the current folder's lookup finds
    // would be taken for the template by every later run there.
    if (same_entry_ignoring_case(plan.target.path, template_file_name)) {
        choice.failure = message::output_is_input;
        return choice;
    }
    choice.target = std::move(plan.target);
    return choice;
}

namespace {

// The output buffer's size for the DOL of `rom`, and the DOL's size when
// both inputs are regular files.
struct dol_plan {
    std::size_t buffer_size = output_buffer_size;
    std::optional<std::uint64_t> expected;
};

dol_plan plan_dol(const template_input& template_file, const rom_input& rom) {
    dol_plan plan;
    const std::optional<std::uint64_t> template_size = template_file.size();
    const std::optional<std::uint64_t> rom_size = rom.size();
    if (template_size && rom_size) {
        plan.expected = dol_size(*template_size, *rom_size);
        plan.buffer_size = output_buffer_size_for(*plan.expected);
    }
    return plan;
}

assembly_result assemble(input_byte_stream& template_in, rom_input& rom,
                         output_byte_stream& output) {
    assembly_result assembly =
        assemble_dol(template_in, rom.stream(), output, &interrupt_requested);
    // The bytes of an archive's ROM beyond the ROM area are read too: the
    // check of its CRC-32 and length needs them all.
    if (assembly.outcome == assembly_outcome::assembled && rom.archive &&
        !rom.archive->finish(&interrupt_requested)) {
        assembly.outcome = assembly_outcome::rom_read_error;
    }
    // An interrupt after the last block still means the user wants no DOL.
    if (assembly.outcome == assembly_outcome::assembled && interrupt_requested != 0) {
        assembly.outcome = assembly_outcome::interrupted;
    }
    return assembly;
}

dol_result created(const assembly_result& assembly, const rom_input& rom) {
    dol_result result = ended(dol_status::created, {});
    result.rom_truncated = assembly.rom_truncated;
    result.rom_empty = rom.empty;
    return result;
}

}  // namespace

written_dol write_pending_dol(template_input& template_file, rom_input& rom,
                              const output_target& target) {
    std::unique_ptr<input_byte_stream> template_in = template_file.from_the_start();
    if (!template_in) {
        return {result_for(assembly_outcome::template_read_error, template_file.error())};
    }
    // Both sizes are known for regular files: then the space is reserved
    // and the buffer fits the DOL.
    const dol_plan plan = plan_dol(template_file, rom);
    // The buffer comes first: memory that runs out then leaves no file.
    sink_to_come sink;
    output_byte_stream output(sink, plan.buffer_size);
    system_error_code create_error;
    std::optional<pending_output> output_file = pending_output::create(target, &create_error);
    if (!output_file) {
        return {failed(message::write_failed, create_error)};
    }
    sink.attach(*output_file);
    if (plan.expected) {
        output_file->reserve(*plan.expected);
    }
    assembly_result assembly = assemble(*template_in, rom, output);
    if (assembly.outcome == assembly_outcome::assembled && !output_file->finish_writing()) {
        assembly.outcome = assembly_outcome::output_write_error;
    }
    if (assembly.outcome != assembly_outcome::assembled) {
        dol_result result = result_of(assembly.outcome, template_file, rom, output_file->error());
        output_file->discard();
        return {std::move(result)};
    }
    dol_result result = created(assembly, rom);
    result.written = output_file->identity();
    return {std::move(result), std::move(output_file)};
}

dol_result commit_failure(const pending_output& output) {
    // Another program made a file under the name meanwhile: -n keeps it.
    if (output.lost_name_to_another() && interrupt_requested == 0) {
        return kept();
    }
    return failed(message::write_failed, output.error());
}

dol_result write_dol(template_input& template_file, rom_input& rom, const output_target& target) {
    written_dol done = write_pending_dol(template_file, rom, target);
    if (done.output && !done.output->commit()) {
        return commit_failure(*done.output);
    }
    return done.result;
}

dol_result convert(template_input& template_file, rom_input& rom, const std::filesystem::path& name,
                   const run_inputs& inputs, bool keep_existing) {
    const target_choice choice = choose_target(name, inputs, keep_existing);
    if (!choice.failure.empty()) {
        return failed(choice.failure, choice.error);
    }
    if (choice.kept) {
        return kept();
    }
    return write_dol(template_file, rom, choice.target);
}

dol_result write_to_standard_output(template_input& template_file, rom_input& rom,
                                    const run_inputs& inputs) {
    if (standard_output_is_terminal()) {
        return failed(message::output_is_terminal);
    }
    // A redirect onto the ROM would read back what it writes.
    const file_identity out = standard_output_identity();
    if (inputs.first_that_is(out)) {
        return failed(message::output_is_input);
    }
    std::unique_ptr<input_byte_stream> template_in = template_file.from_the_start();
    if (!template_in) {
        return result_for(assembly_outcome::template_read_error, template_file.error());
    }
    standard_output_sink sink;
    output_byte_stream output(sink, plan_dol(template_file, rom).buffer_size);
    const assembly_result assembly = assemble(*template_in, rom, output);
    if (assembly.outcome != assembly_outcome::assembled) {
        return result_of(assembly.outcome, template_file, rom, sink.error());
    }
    return created(assembly, rom);
}

void report(const dol_result& result, const std::string& dol, const std::string& about) {
    if (result.status == dol_status::kept) {
        print_line(dol + message::kept);
        return;
    }
    if (result.status != dol_status::created) {
        report_failure(result.line, result.error, about);
        return;
    }
    if (result.rom_truncated) {
        print_line(about + message::rom_truncated);
    }
    if (result.rom_empty) {
        print_line(about + message::rom_empty);
    }
    print_line(dol + message::created);
}

namespace {
std::string memory_line;
}  // namespace

void memory_line_names(const std::filesystem::path& rom) {
    // Cleared first: should the new line not fit, no earlier ROM is blamed.
    memory_line.clear();
    std::string line = printable(rom) + message::rom_separator + message::no_memory;
    memory_line.swap(line);
}

void memory_line_names_no_rom() {
    memory_line.clear();
}

void report_out_of_memory() {
    // A console line too long for the stack asks for memory, and fails.
    try {
        if (!memory_line.empty()) {
            print_line(memory_line);
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    print_line(message::no_memory);
}

void report_failure(const std::vector<std::string>& lines, system_error_code error) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        print_line(lines[i]);
    }
    if (!lines.empty()) {
        report_failure(lines.back(), error);
    }
}

void report_failure(const std::string& line, system_error_code error, const std::string& about) {
    print_line(about + line);
    if (!error.reported()) {
        return;
    }
    std::string reason = system_message(error);
    if (reason.empty()) {
        reason = message::unknown_error + std::to_string(error.value);
    }
    print_line(about + message::reason + reason + message::reason_end);
}

int exit_status_of(const dol_result& result) {
    switch (result.status) {
    case dol_status::created:
    case dol_status::kept:
        return exit_success;
    case dol_status::interrupted:
        return exit_interrupted;
    case dol_status::failed:
    case dol_status::data_error:
        break;
    }
    return exit_failed;
}

}  // namespace vostrel
