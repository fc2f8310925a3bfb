#include "app/write_dol.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/messages.hpp"
#include "app/target.hpp"
#include "dol/assemble_dol.hpp"
#include "dol/matching_sink.hpp"
#include "system/disk_file.hpp"
#include "system/disk_space.hpp"
#include "system/paths.hpp"
#include "system/process.hpp"
#include "system/standard_output.hpp"

namespace vostrel {
namespace {

// The result of an assembly that did not end well: its line, and what the
// system said of the file to blame, `output_error` for the output.
dol_result result_of(assembly_outcome outcome, const template_input& template_file,
                     const rom_input& rom, system_error_code output_error) {
    switch (outcome) {
    case assembly_outcome::template_data_error:
        return data_error();
    case assembly_outcome::template_read_error:
        if (template_file.changed()) {
            return template_changed(template_file.name());
        }
        return data_error(template_file.error());
    case assembly_outcome::rom_read_error: {
        dol_result result = failed(dol_step::input, rom.read_failure());
        // The changed ROM's line names it; an interrupt's line does not.
        result.names_itself = result.status == dol_status::failed && rom.changed();
        return result;
    }
    case assembly_outcome::interrupted:
        return interrupted();
    case assembly_outcome::output_write_error:
    case assembly_outcome::assembled:
        break;
    }
    return failed(dol_step::output, message::write_failed, output_error);
}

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

assembly_result assemble(const template_input& template_file, input_byte_stream& template_in,
                         rom_input& rom, output_byte_stream& output) {
    assembly_result assembly =
        assemble_dol(template_in, rom.stream(), output, &interrupt_requested);
    // The bytes of an archive's ROM beyond the ROM area are read too: the
    // check of its CRC-32 and length needs them all.
    if (assembly.outcome == assembly_outcome::assembled && rom.contents.archive &&
        !rom.contents.archive->finish(&interrupt_requested)) {
        assembly.outcome = assembly_outcome::rom_read_error;
    }
    // A small file was read whole when it was opened: a change since then
    // shows in its size alone.
    if (assembly.outcome == assembly_outcome::assembled && template_file.changed()) {
        assembly.outcome = assembly_outcome::template_read_error;
    }
    if (assembly.outcome == assembly_outcome::assembled && rom.changed()) {
        assembly.outcome = assembly_outcome::rom_read_error;
    }
    // An interrupt after the last block still means the user wants no DOL.
    if (assembly.outcome == assembly_outcome::assembled && interrupt_requested != 0) {
        assembly.outcome = assembly_outcome::interrupted;
    }
    return assembly;
}

dol_result created(const assembly_result& assembly, const template_input& template_file,
                   const rom_input& rom) {
    dol_result result;
    result.status = dol_status::created;
    result.rom_truncated = assembly.rom_truncated;
    result.rom_empty = rom.contents.empty;
    // The bytes as they were copied: a pipe's sizes are known only now.
    result.area_warning = template_file.rom_area_warning(rom.path, rom_area_of(assembly.rom_copied),
                                                         assembly.suffix_copied);
    return result;
}

// The ROM's bytes read to the cut and, for an archive, to its end, where
// its check is: how many there were, up to one past the cut, or why they
// could not be read.
struct read_through {
    std::uint64_t count = 0;
    std::optional<assembly_outcome> fault;
};

read_through read_to_the_cut(rom_input& rom) {
    read_through read;
    input_byte_stream& bytes = rom.stream();
    while (read.count <= rom_area_max && interrupt_requested == 0 && bytes.refill()) {
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.available(), rom_area_max + 1 - read.count));
        bytes.consume(take);
        read.count += take;
    }
    if (interrupt_requested != 0) {
        read.fault = assembly_outcome::interrupted;
    } else if (bytes.state() == read_status::failed ||
               (rom.contents.archive && !rom.contents.archive->finish(&interrupt_requested))) {
        read.fault = assembly_outcome::rom_read_error;
    }
    return read;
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

written_dol write_pending_dol(template_input& template_file, rom_input& rom,
                              const output_target& target) {
    std::unique_ptr<input_byte_stream> template_in = template_file.from_the_start();
    if (!template_in) {
        return {result_of(assembly_outcome::template_read_error, template_file, rom, {})};
    }
    // Both sizes are known for regular files: then the space is reserved
    // and the buffer fits the DOL.
    const dol_plan plan = plan_dol(template_file, rom);
    // The buffer comes first: memory that runs out then leaves no file.
    sink_to_come sink;
    output_byte_stream output(sink, plan.buffer_size);
    created_output created_file = pending_output::create(target);
    if (!created_file.output) {
        return {failed(dol_step::output, message::write_failed, created_file.error)};
    }
    std::optional<pending_output>& output_file = created_file.output;
    sink.attach(*output_file);
    if (plan.expected) {
        output_file->reserve(*plan.expected);
    }
    assembly_result assembly = assemble(template_file, *template_in, rom, output);
    if (assembly.outcome == assembly_outcome::assembled && !output_file->finish_writing()) {
        assembly.outcome = assembly_outcome::output_write_error;
    }
    if (assembly.outcome != assembly_outcome::assembled) {
        dol_result result = result_of(assembly.outcome, template_file, rom, output_file->error());
        output_file->discard();
        return {std::move(result)};
    }
    dol_result result = created(assembly, template_file, rom);
    result.written = output_file->identity();
    result.replaced = target.replaces_existing;
    return {std::move(result), std::move(output_file)};
}

dol_result commit_failure(bool lost_name, system_error_code error) {
    // Another program made a file under the name meanwhile: -n keeps it.
    if (lost_name && interrupt_requested == 0) {
        return kept();
    }
    return failed(dol_step::output, message::write_failed, error);
}

dol_result write_dol(template_input& template_file, rom_input& rom, const output_target& target) {
    written_dol done = write_pending_dol(template_file, rom, target);
    if (done.output && !done.output->commit()) {
        return commit_failure(done.output->lost_name_to_another(), done.output->error());
    }
    return done.result;
}

dol_result convert(template_input& template_file, rom_input& rom, const std::filesystem::path& name,
                   const run_inputs& inputs, bool keep_existing, bool dry_run) {
    const target_choice choice = choose_target(name, inputs, keep_existing);
    if (choice.why.failed()) {
        return failed(choice.step, choice.why);
    }
    if (choice.kept) {
        return kept();
    }
    if (dry_run) {
        return would_write(template_file, rom, choice.target, false);
    }
    return write_dol(template_file, rom, choice.target);
}

dol_result would_make(template_input& template_file, rom_input& rom) {
    std::optional<std::uint64_t> rom_size = rom.size();
    if (!rom_size || rom.contents.archive) {
        const read_through read = read_to_the_cut(rom);
        if (read.fault) {
            return result_of(*read.fault, template_file, rom, {});
        }
        rom_size = rom_size.value_or(read.count);
    }
    const std::uint64_t template_size = template_file.size().value_or(0);
    const std::uint64_t prefix =
        static_cast<std::uint64_t>(std::max<std::int64_t>(template_file.split().prefix_length, 0));
    const std::uint64_t suffix = template_size > template_header_size + prefix
                                     ? template_size - template_header_size - prefix
                                     : 0;
    dol_result result;
    result.status = dol_status::created;
    result.rom_truncated = *rom_size > rom_area_max;
    result.rom_empty = rom.contents.empty;
    result.area_warning = template_file.rom_area_warning(rom.path, rom_area_of(*rom_size), suffix);
    result.dol_size = dol_size(template_size, *rom_size);
    return result;
}

dol_result would_write(template_input& template_file, rom_input& rom, const output_target& target,
                       bool folder_made) {
    // What creating the temporary file would meet, in a folder that is
    // there; one that the run would make was judged as the folder.
    const step_outcome creatable =
        folder_made ? step_outcome{true, {}} : file_could_be_made_in(folder_of(target.path));
    if (!creatable.done) {
        return failed(dol_step::output, message::write_failed, creatable.error);
    }
    dol_result result = would_make(template_file, rom);
    if (result.status == dol_status::created) {
        result.replaced = target.replaces_existing;
        result.written = target.existing;
        result.replaced_size = target.replaces_existing ? target.existing_size : 0;
    }
    return result;
}

dol_check check_dol(template_input& template_file, rom_input& rom,
                    const std::filesystem::path& dol) {
    using verdict = dol_check::verdict;
    dol_check check;
    opened_disk_file on_disk = disk_file::open(dol);
    if (!on_disk.file) {
        check.what = on_disk.missing       ? verdict::missing
                     : on_disk.not_regular ? verdict::not_regular
                                           : verdict::unreadable;
        check.error = on_disk.error;
        return check;
    }
    disk_file& file = *on_disk.file;
    std::unique_ptr<input_byte_stream> template_in = template_file.from_the_start();
    if (!template_in) {
        check.made = result_of(assembly_outcome::template_read_error, template_file, rom, {});
        return check;
    }
    // The kernel reads ahead of a reader that goes straight through: small
    // reads let the comparing overlap its reading, where reads of a
    // mebibyte each wait for all of it (the bench found 64 KiB fastest).
    matching_sink sink(file, std::size_t{64} << 10);
    output_byte_stream output(sink, plan_dol(template_file, rom).buffer_size);
    const assembly_result assembly = assemble(template_file, *template_in, rom, output);
    if (assembly.outcome != assembly_outcome::assembled &&
        assembly.outcome != assembly_outcome::output_write_error) {
        check.made = result_of(assembly.outcome, template_file, rom, {});
        return check;
    }
    sink.finish();
    if (sink.failed()) {
        if (interrupt_requested != 0) {
            check.made = interrupted();
            return check;
        }
        check.what = verdict::unreadable;
        check.error = file.error();
    } else if (const std::optional<std::uint64_t> at = sink.first_difference()) {
        check.what = verdict::differs;
        check.figure = *at;
    } else if (const std::optional<std::uint64_t> ended = sink.source_ended_at()) {
        check.what = verdict::shorter;
        check.figure = sink.given() - *ended;
    } else if (sink.source_holds_more()) {
        check.what = verdict::longer;
        // The file's size when it was opened; at least the byte found.
        check.figure = std::max<std::uint64_t>(file.size(), sink.given() + 1) - sink.given();
    } else {
        check.what = verdict::matches;
    }
    return check;
}

dol_result write_to_standard_output(template_input& template_file, rom_input& rom,
                                    const run_inputs& inputs, bool dry_run) {
    if (standard_output_is_terminal()) {
        return failed(dol_step::name, message::output_is_terminal);
    }
    // A redirect onto the ROM would read back what it writes.
    const file_identity out = standard_output_identity();
    if (inputs.first_that_is(out)) {
        return failed(dol_step::name, message::output_is_input);
    }
    standard_output_sink sink;
    if (dry_run) {
        // A write of no bytes tells a standard output that was closed.
        if (!sink.write_all(nullptr, 0)) {
            return failed(dol_step::output, message::write_failed, sink.error());
        }
        return would_make(template_file, rom);
    }
    std::unique_ptr<input_byte_stream> template_in = template_file.from_the_start();
    if (!template_in) {
        return result_of(assembly_outcome::template_read_error, template_file, rom, {});
    }
    output_byte_stream output(sink, plan_dol(template_file, rom).buffer_size);
    const assembly_result assembly = assemble(template_file, *template_in, rom, output);
    if (assembly.outcome != assembly_outcome::assembled) {
        return result_of(assembly.outcome, template_file, rom, sink.error());
    }
    return created(assembly, template_file, rom);
}

}  // namespace vostrel
