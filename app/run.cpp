#include "app/run.hpp"

#include <string>

#include "app/console.hpp"
#include "app/files.hpp"
#include "app/interrupt.hpp"
#include "app/messages.hpp"
#include "dol/assemble_dol.hpp"

#ifndef VOSTREL_VERSION
#define VOSTREL_VERSION "unknown"
#endif

namespace vostrel {

volatile std::sig_atomic_t interrupt_requested = 0;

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
        return exit_created;
    }
    if (first == "--version") {
        print_line(std::string("vostrel ") + VOSTREL_VERSION);
        return exit_created;
    }

    // Looking at the first byte tells a readable ROM from a missing file or
    // a directory before the user is asked anything.
    input_file rom_file;
    input_byte_stream rom(rom_file);
    if (!rom_file.open(first)) {
        return fail(message::rom_unreadable);
    }
    rom.peek();
    if (rom.state() == stream_state::failed) {
        return fail(message::rom_unreadable);
    }

    input_file template_file;
    input_byte_stream template_in(template_file);
    if (!template_file.open(template_file_name) ||
        template_in.peek() == input_byte_stream::end_of_stream) {
        return fail(message::no_template);
    }

    print_line(message::prompt);
    const name_reply reply = read_output_name();
    if (reply.status == name_status::none) {
        return fail(message::no_name);
    }
    if (reply.status == name_status::too_long) {
        return fail(message::name_too_long);
    }

    pending_output output_file;
    switch (output_file.check(path_from_utf8(reply.name), rom_file.identity(),
                              template_file.identity())) {
    case output_check::same_as_input:
        return fail(message::output_is_input);
    case output_check::unusable:
        return fail(message::write_failed);
    case output_check::ok:
        break;
    }

    catch_interrupts();
    if (!output_file.create()) {
        return fail(message::write_failed);
    }
    output_byte_stream output(output_file);
    const assembly_result result = assemble_dol(template_in, rom, output, &interrupt_requested);
    if (result.outcome != assembly_outcome::assembled) {
        output_file.discard();
        print_line(line_for(result.outcome));
        return result.outcome == assembly_outcome::interrupted ? exit_interrupted : exit_failed;
    }
    template_file.close();
    rom_file.close();
    if (interrupt_requested != 0) {
        output_file.discard();
        print_line(message::interrupted);
        return exit_interrupted;
    }
    if (!output_file.commit()) {
        return fail(message::write_failed);
    }
    if (result.rom_truncated) {
        print_line(message::rom_truncated);
    }
    print_line(reply.name + message::created);
    return exit_created;
}

}  // namespace vostrel
