#include "app/run.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app/console.hpp"
#include "app/files.hpp"
#include "app/interrupt.hpp"
#include "app/messages.hpp"
#include "dol/archive_signature.hpp"
#include "dol/assemble_dol.hpp"

#ifndef VOSTREL_VERSION
#define VOSTREL_VERSION "unknown"
#endif

namespace vostrel {
namespace {

int fail(const char* line) {
    print_line(line);
    return exit_failed;
}

const char* line_for(assembly_outcome outcome) {
    switch (outcome) {
    case assembly_outcome::template_data_error:
    case assembly_outcome::template_read_error:
        return message::data_error;
    case assembly_outcome::rom_read_error:
        return message::rom_unreadable;
    case assembly_outcome::interrupted:
        return message::interrupted;
    case assembly_outcome::output_write_error:
    case assembly_outcome::assembled:
        break;
    }
    return message::write_failed;
}

}  // namespace

int run(const std::vector<std::filesystem::path>& arguments) {
    print_line(message::banner);
    if (arguments.empty()) {
        return fail(message::no_argument);
    }
    const std::filesystem::path& first = arguments.front();
    if (first == "--help" || first == "-h") {
        for (const char* line : message::usage_lines) {
            print_line(line);
        }
        return exit_success;
    }
    if (first == "--version") {
        print_line(std::string("vostrel ") + VOSTREL_VERSION);
        return exit_success;
    }

    // Looking at the first byte tells a readable ROM from a missing file or
    // a directory before the user is asked anything.
    std::optional<input_file> rom_file = input_file::open(first);
    if (!rom_file) {
        return fail(message::rom_unreadable);
    }
    input_byte_stream rom(*rom_file);
    rom.peek();
    if (rom.state() == read_status::failed) {
        return fail(message::rom_unreadable);
    }
    if (looks_like_archive(rom.data(), rom.available())) {
        print_line(message::rom_is_archive);
    }

    std::optional<input_file> template_file = input_file::open(template_file_name);
    if (!template_file) {
        // Kept beside the program, it serves a ROM dragged onto it from
        // any folder.
        if (const std::optional<std::filesystem::path> folder = program_folder()) {
            template_file = input_file::open(*folder / template_file_name);
        }
    }
    if (!template_file) {
        return fail(message::no_template);
    }
    input_byte_stream template_in(*template_file);
    if (template_in.peek() == input_byte_stream::end_of_stream) {
        return fail(message::no_template);
    }

    // From here on an interrupt is caught: at the prompt it ends the run
    // with nothing created; later the copy stops and cleans up.
    catch_interrupts();
    print_line(message::prompt);
    const name_reply reply = read_output_name();
    if (reply.status == name_status::interrupted) {
        return exit_interrupted;
    }
    if (reply.status == name_status::none) {
        return fail(message::no_name);
    }
    if (reply.status == name_status::too_long) {
        return fail(message::name_too_long);
    }
    if (reply.status == name_status::invalid || !output_name_is_valid(reply.name)) {
        return fail(message::name_invalid);
    }

    const output_plan plan =
        check_output(path_from_utf8(reply.name), rom_file->identity(), template_file->identity());
    switch (plan.verdict) {
    case output_check::same_as_input:
        return fail(message::output_is_input);
    case output_check::unusable:
        return fail(message::write_failed);
    case output_check::ok:
        break;
    }

    std::optional<pending_output> output_file = pending_output::create(plan.target);
    if (!output_file) {
        return fail(message::write_failed);
    }
    // Both sizes are known for regular files: then the space is reserved
    // and the buffer fits the DOL.
    std::size_t buffer_size = output_buffer_size;
    const std::optional<std::uint64_t> template_size = template_file->size();
    const std::optional<std::uint64_t> rom_size = rom_file->size();
    if (template_size && rom_size) {
        const std::uint64_t expected = dol_size(*template_size, *rom_size);
        output_file->reserve(expected);
        buffer_size = output_buffer_size_for(expected);
    }
    output_byte_stream output(*output_file, buffer_size);
    assembly_result result = assemble_dol(template_in, rom, output, &interrupt_requested);
    // An interrupt after the last block still means the user wants no DOL.
    // The inputs stay open until the end of the run: nothing needs them
    // closed before the output appears.
    if (result.outcome == assembly_outcome::assembled && interrupt_requested != 0) {
        result.outcome = assembly_outcome::interrupted;
    }
    if (result.outcome == assembly_outcome::assembled && !output_file->commit()) {
        result.outcome = assembly_outcome::output_write_error;
    }
    if (result.outcome != assembly_outcome::assembled) {
        output_file->discard();
        print_line(line_for(result.outcome));
        return result.outcome == assembly_outcome::interrupted ? exit_interrupted : exit_failed;
    }
    if (result.rom_truncated) {
        print_line(message::rom_truncated);
    }
    print_line(reply.name + message::created);
    return exit_success;
}

}  // namespace vostrel
