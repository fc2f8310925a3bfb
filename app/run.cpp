#include "app/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/collection.hpp"
#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/files.hpp"
#include "app/messages.hpp"
#include "app/process.hpp"
#include "dol/archive_signature.hpp"
#include "dol/assemble_dol.hpp"

#ifndef VOSTREL_VERSION
#define VOSTREL_VERSION "unknown"
#endif

namespace vostrel {
namespace {

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

int fail(const std::string& line) {
    print_line(line);
    return exit_failed;
}

std::string usage_error_line(const run_plan& plan) {
    std::string line;
    switch (plan.problem) {
    case usage_problem::unknown_option:
        line = message::unknown_option + printable(plan.option) + ".";
        break;
    case usage_problem::missing_value:
        line = message::needs_value + printable(plan.option) + message::needs_value_end;
        break;
    case usage_problem::several_roms_for_output:
        line = message::one_rom_for_output;
        break;
    case usage_problem::both_outputs:
        line = message::both_outputs;
        break;
    case usage_problem::no_rom:
    case usage_problem::none:
        return message::no_argument;
    }
    return line + message::see_help;
}

// Whether the platform can hold `name` as the name of an output, file or
// folder.
bool usable_name(const std::filesystem::path& name) {
    const std::optional<std::string> utf8 = utf8_from_path(name);
    return utf8 && output_name_is_valid(*utf8);
}

// A ROM, open, with its first bytes looked at.
struct rom_input {
    explicit rom_input(input_file opened) : file(std::move(opened)), stream(file) {}
    rom_input(const rom_input&) = delete;
    rom_input& operator=(const rom_input&) = delete;
    ~rom_input() = default;

    bool is_archive() { return looks_like_archive(stream.data(), stream.available()); }

    input_file file;
    input_byte_stream stream;
};

// Looking at the first byte tells a readable ROM from a missing file or a
// folder before anything is asked or written. Null when it cannot be read.
std::unique_ptr<rom_input> open_rom(const std::filesystem::path& path) {
    std::optional<input_file> file = input_file::open(path);
    if (!file) {
        return nullptr;
    }
    auto rom = std::make_unique<rom_input>(std::move(*file));
    rom->stream.peek();
    if (rom->stream.state() == read_status::failed) {
        return nullptr;
    }
    return rom;
}

// The template, opened once however many DOLs it serves.
class template_input {
public:
    // The template in the current folder, else, when there is none, the
    // one beside the program; null when the one found can't be read or is
    // empty. One in the current folder that can't be read is not passed
    // over: the user would not know which template made the DOL.
    static std::unique_ptr<template_input> open() {
        std::filesystem::path path(template_file_name);
        bool missing = false;
        std::optional<input_file> file = input_file::open(path, &missing);
        if (!file && missing) {
            // Kept beside the program, it serves a ROM dragged onto it from
            // any folder.
            if (const std::optional<std::filesystem::path> folder = program_folder()) {
                path = *folder / template_file_name;
                file = input_file::open(path);
            }
        }
        if (!file) {
            return nullptr;
        }
        auto opened =
            std::unique_ptr<template_input>(new template_input(std::move(*file), std::move(path)));
        if (opened->fresh_->peek() == input_byte_stream::end_of_stream) {
            return nullptr;
        }
        return opened;
    }

    template_input(const template_input&) = delete;
    template_input& operator=(const template_input&) = delete;
    ~template_input() = default;

    run_input as_input() const { return {path_.native(), identity_}; }
    std::optional<std::uint64_t> size() const { return file_.size(); }

    // A stream standing at the template's first byte: the one looked at
    // when it was opened, then the file read again from its start. Null
    // when the file cannot go back (a pipe).
    std::unique_ptr<input_byte_stream> from_the_start() {
        if (fresh_) {
            return std::move(fresh_);
        }
        if (!file_.rewind()) {
            return nullptr;
        }
        return std::make_unique<input_byte_stream>(file_);
    }

private:
    template_input(input_file file, std::filesystem::path path)
        : file_(std::move(file)),
          path_(std::move(path)),
          identity_(file_.identity()),
          fresh_(std::make_unique<input_byte_stream>(file_)) {}

    input_file file_;
    std::filesystem::path path_;
    file_identity identity_;
    std::unique_ptr<input_byte_stream> fresh_;
};

// The DOLs a batch has written so far, so that no later ROM replaces one.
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
        return path_in_folder(folder_, dol_name_for(roms_[rom]));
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
        const native_view name = dol_stem(roms_[rom]);
        for (std::size_t k = 0; k < indices_.size(); ++k) {
            if (dol_stem(roms_[indices_[k]]) == name ||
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

enum class dol_status { created, failed, data_error, interrupted };

struct dol_result {
    dol_status status = dol_status::failed;
    std::string line;  // the failure's line
    bool rom_truncated = false;
    file_identity written;
};

dol_result ended(dol_status status, std::string line) {
    dol_result result;
    result.status = status;
    result.line = std::move(line);
    return result;
}

dol_result failed(std::string line) {
    // However a step failed, an interrupt that came meanwhile is the cause.
    if (interrupt_requested != 0) {
        return ended(dol_status::interrupted, message::interrupted);
    }
    return ended(dol_status::failed, std::move(line));
}

dol_result result_for(assembly_outcome outcome) {
    switch (outcome) {
    case assembly_outcome::template_data_error:
    case assembly_outcome::template_read_error:
        return ended(dol_status::data_error, message::data_error);
    case assembly_outcome::rom_read_error:
        return failed(message::rom_unreadable);
    case assembly_outcome::interrupted:
        return ended(dol_status::interrupted, message::interrupted);
    case assembly_outcome::output_write_error:
    case assembly_outcome::assembled:
        break;
    }
    return failed(message::write_failed);
}

// A batch's DOLs so far, and the number of the ROM at hand.
struct batch_place {
    const written_dols& earlier;
    std::size_t rom;
};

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

// Checks the output name and writes the DOL of `rom` under it. The DOL may
// not replace any of `inputs`, nor, in a batch, a DOL written earlier.
dol_result make_dol(template_input& template_file, rom_input& rom,
                    const std::filesystem::path& name, const std::vector<run_input>& inputs,
                    const std::optional<batch_place>& batch = std::nullopt) {
    if (!usable_name(name)) {
        return failed(message::name_invalid);
    }
    const output_plan plan = check_output(name, inputs);
    switch (plan.verdict) {
    case output_check::same_as_input:
        return failed(message::output_is_input);
    case output_check::is_program:
        return failed(message::output_is_program);
    case output_check::unusable:
        return failed(message::write_failed);
    case output_check::ok:
        break;
    }
    // A DOL named as the template that the current folder's lookup finds
    // would be taken for the template by every later run there.
    if (same_entry_ignoring_case(plan.target.path, template_file_name)) {
        return failed(message::output_is_input);
    }
    if (batch) {
        // Named as the earlier DOL is, which on Windows may differ in case.
        if (const std::optional<std::size_t> writer =
                batch->earlier.writer_of(plan.target, batch->rom)) {
            return failed(message::written_earlier + printable(batch->earlier.dol_of(*writer)) +
                          message::written_earlier_end);
        }
    }

    std::unique_ptr<input_byte_stream> template_in = template_file.from_the_start();
    if (!template_in) {
        return result_for(assembly_outcome::template_read_error);
    }
    // Both sizes are known for regular files: then the space is reserved
    // and the buffer fits the DOL.
    std::size_t buffer_size = output_buffer_size;
    std::optional<std::uint64_t> expected;
    const std::optional<std::uint64_t> template_size = template_file.size();
    const std::optional<std::uint64_t> rom_size = rom.file.size();
    if (template_size && rom_size) {
        expected = dol_size(*template_size, *rom_size);
        buffer_size = output_buffer_size_for(*expected);
    }
    // The buffer comes first: memory that runs out then leaves no file.
    sink_to_come sink;
    output_byte_stream output(sink, buffer_size);
    std::optional<pending_output> output_file = pending_output::create(plan.target);
    if (!output_file) {
        return failed(message::write_failed);
    }
    sink.attach(*output_file);
    if (expected) {
        output_file->reserve(*expected);
    }
    assembly_result assembly = assemble_dol(*template_in, rom.stream, output, &interrupt_requested);
    // An interrupt after the last block still means the user wants no DOL.
    if (assembly.outcome == assembly_outcome::assembled && interrupt_requested != 0) {
        assembly.outcome = assembly_outcome::interrupted;
    }
    const file_identity written = output_file->identity();
    if (assembly.outcome == assembly_outcome::assembled && !output_file->commit()) {
        assembly.outcome = assembly_outcome::output_write_error;
    }
    if (assembly.outcome != assembly_outcome::assembled) {
        output_file->discard();
        return result_for(assembly.outcome);
    }
    dol_result result = ended(dol_status::created, {});
    result.rom_truncated = assembly.rom_truncated;
    result.written = written;
    return result;
}

// The end of a run that makes one DOL: its lines and its status.
int finish(const dol_result& result, const std::string& name) {
    if (result.status != dol_status::created) {
        print_line(result.line);
        return result.status == dol_status::interrupted ? exit_interrupted : exit_failed;
    }
    if (result.rom_truncated) {
        print_line(message::rom_truncated);
    }
    print_line(name + message::created);
    return exit_success;
}

// The ROM and the template of a run that makes one DOL, opened in this
// order, so that an unreadable ROM is told first; or the line that ends
// the run. An archive is warned of when the dialogue is there to stop at,
// and refused otherwise.
struct one_dol_inputs {
    std::unique_ptr<rom_input> rom;
    std::unique_ptr<template_input> template_file;
    const char* failure = nullptr;

    // What the DOL may not replace.
    std::vector<run_input> inputs(const std::filesystem::path& rom_path) const {
        return {{rom_path.native(), rom->file.identity()}, template_file->as_input()};
    }
};

one_dol_inputs open_one_dol_inputs(const std::filesystem::path& rom_path, bool asks) {
    one_dol_inputs inputs;
    inputs.rom = open_rom(rom_path);
    if (!inputs.rom) {
        inputs.failure = message::rom_unreadable;
        return inputs;
    }
    if (inputs.rom->is_archive()) {
        if (!asks) {
            inputs.failure = message::rom_is_archive_refused;
            return inputs;
        }
        print_line(message::rom_is_archive);
    }
    inputs.template_file = template_input::open();
    if (!inputs.template_file) {
        inputs.failure = message::no_template;
    }
    return inputs;
}

int run_dialogue(const std::filesystem::path& rom_path) {
    const one_dol_inputs inputs = open_one_dol_inputs(rom_path, true);
    if (inputs.failure != nullptr) {
        return fail(inputs.failure);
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
    // closed before the output appears.
    return finish(make_dol(*inputs.template_file, *inputs.rom, path_from_utf8(reply.name),
                           inputs.inputs(rom_path)),
                  reply.name);
}

// -o: the dialogue without its question, so nothing may be written that
// the user could not have stopped at the prompt.
int run_single(const std::filesystem::path& rom_path, const std::filesystem::path& name) {
    const one_dol_inputs inputs = open_one_dol_inputs(rom_path, false);
    if (inputs.failure != nullptr) {
        return fail(inputs.failure);
    }
    catch_interrupts();
    return finish(make_dol(*inputs.template_file, *inputs.rom, name, inputs.inputs(rom_path)),
                  printable(name));
}

// -d: one DOL for each ROM, in order, each with its line.
int run_batch(std::vector<argument> arguments, const std::filesystem::path& folder) {
    const std::unique_ptr<template_input> template_file = template_input::open();
    if (!template_file) {
        return fail(message::no_template);
    }
    if (!usable_name(folder) || !make_folder(folder)) {
        return fail(message::output_folder_failed);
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
    for (std::size_t i = 0; i < roms.size(); ++i) {
        const std::filesystem::path rom_path(roms[i]);
        const std::filesystem::path target = written.dol_of(i);
        dol_result result;
        const std::unique_ptr<rom_input> rom =
            interrupt_requested != 0 ? nullptr : open_rom(rom_path);
        if (!rom) {
            result = failed(message::rom_unreadable);
        } else if (rom->is_archive()) {
            result = failed(message::rom_is_archive_refused);
        } else {
            result = make_dol(*template_file, *rom, target, inputs, batch_place{written, i});
        }
        const std::string about = printable(rom_path) + message::rom_separator;
        if (result.status == dol_status::created) {
            if (result.rom_truncated) {
                print_line(about + message::rom_truncated);
            }
            print_line(printable(target) + message::created);
            written.add(i, result.written);
            ++created;
            continue;
        }
        print_line(about + result.line);
        if (result.status == dol_status::interrupted) {
            return exit_interrupted;
        }
        // The template is the same for every ROM: the next would fail alike.
        if (result.status == dol_status::data_error) {
            break;
        }
    }
    if (roms.size() > 1) {
        print_line(std::to_string(created) + message::summary_of + std::to_string(roms.size()) +
                   message::summary_end);
    }
    return created == roms.size() ? exit_success : exit_failed;
}

// Memory that runs out ends the run with its line, whatever asked for it:
// never an abort that leaves the temporary file behind.
[[noreturn]] void out_of_memory() {
    pending_output::discard_current();
    print_line(message::no_memory);
    pause_if_own_console();
    std::_Exit(exit_failed);
}

}  // namespace

int run(std::vector<argument> arguments) {
    print_line(message::banner);
    std::set_new_handler(out_of_memory);
    run_plan plan = parse_command_line(std::move(arguments), on_windows);
    switch (plan.mode) {
    case run_mode::help:
        for (const char* line : message::usage_lines) {
            print_line(line);
        }
        return exit_success;
    case run_mode::version:
        print_line(std::string("vostrel ") + VOSTREL_VERSION);
        return exit_success;
    case run_mode::usage_error:
        return fail(usage_error_line(plan));
    case run_mode::dialogue:
        return run_dialogue(std::filesystem::path(plan.roms.front()));
    case run_mode::single:
        return run_single(std::filesystem::path(plan.roms.front()), plan.output);
    case run_mode::batch:
        break;
    }
    return run_batch(std::move(plan.roms), plan.output_folder);
}

}  // namespace vostrel
