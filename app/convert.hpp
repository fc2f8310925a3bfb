#pragma once

// One conversion, as every mode makes it: the ROM and the template opened,
// the target chosen for a name, the DOL written there, and its result
// reported. The dialogue, -o and -d differ only in where the name comes
// from and how many ROMs there are.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dol/archive.hpp"
#include "dol/byte_stream.hpp"
#include "rules/template_places.hpp"
#include "system/file_identity.hpp"
#include "system/input_file.hpp"
#include "system/output_check.hpp"
#include "system/pending_output.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// Whether the platform can hold `name` as the name of an output, file or
// folder.
bool usable_name(const std::filesystem::path& name);

// A ROM, open, with its first bytes looked at: the file itself, or the ROM
// inside it when it is a ZIP or gzip file.
struct rom_input {
    explicit rom_input(input_file opened) : file(std::move(opened)), raw(file) {}
    rom_input(const rom_input&) = delete;
    rom_input& operator=(const rom_input&) = delete;
    ~rom_input() = default;

    // The bytes that go into the DOL.
    input_byte_stream& stream() { return unpacked ? *unpacked : raw; }
    // Their number, when it is known before they are read.
    std::optional<std::uint64_t> size() const { return archive ? archive->size() : file.size(); }

    input_file file;
    input_byte_stream raw;                 // the file's bytes
    std::unique_ptr<archive_rom> archive;  // the ROM in them, for an archive
    std::unique_ptr<input_byte_stream> unpacked;
    bool empty = false;
};

struct opened_rom {
    std::unique_ptr<rom_input> rom;
    const char* failure = nullptr;  // the line that ends it, when there is no ROM
    system_error_code error;        // what the system said, if it caused the failure
};

// Opens a ROM and looks at its first bytes, which tell a readable ROM from
// a missing file, a folder, or a file that is no ROM, before anything is
// asked or written. An archive's ROM is found in it here.
opened_rom open_rom(const std::filesystem::path& path);

class template_input;

struct opened_template {
    std::unique_ptr<template_input> file;
    std::vector<std::string> failure;  // the lines that end the run, when there is no template
    system_error_code error;           // what the system said, after the last of them
};

// The template, opened once however many DOLs it serves.
class template_input {
public:
    // The template `named` (-t), else, when that is empty, the one that
    // VOSTREL_TEMPLATE names; either way no other place is looked at. Else
    // the first of the template places that holds one. A file there that
    // can't be read or is empty is not passed over for a later one: the
    // user would not know which template made the DOL.
    static opened_template open(const std::filesystem::path& named);

    template_input(const template_input&) = delete;
    template_input& operator=(const template_input&) = delete;
    ~template_input() = default;

    run_input as_input() const { return {path_.native(), identity_}; }
    std::optional<std::uint64_t> size() const { return file_.size(); }

    // A stream standing at the template's first byte: the one looked at
    // when it was opened, then the file read again from its start. Null
    // when the file cannot go back (a pipe).
    std::unique_ptr<input_byte_stream> from_the_start();
    // What the system said when a read of the template, or going back to
    // its start, failed.
    system_error_code error() const { return file_.error(); }

private:
    template_input(input_file file, std::filesystem::path path);

    // The template at `path`; null when it can't be read or is empty.
    static std::unique_ptr<template_input> open_at(const std::filesystem::path& path, bool* missing,
                                                   system_error_code* error);

    input_file file_;
    std::filesystem::path path_;
    file_identity identity_;
    std::unique_ptr<input_byte_stream> fresh_;
};

// `kept`: -n found a file under the DOL's name, and left it.
enum class dol_status { created, kept, failed, data_error, interrupted };

struct dol_result {
    dol_status status = dol_status::failed;
    std::string line;  // the failure's line
    // What the system said, when it caused the failure: a reason line
    // follows the failure's.
    system_error_code error;
    bool rom_truncated = false;
    bool rom_empty = false;
    file_identity written;
};

// A DOL that was not made, for the reason `line` gives, which the system's
// `error` may explain; or, when an interrupt came meanwhile, for that.
dol_result failed(std::string line, system_error_code error = {});

// The target for a DOL named `name`, which may not replace any of
// `inputs`, nor the template that the current folder's lookup finds; with
// `keep_existing` (-n), nothing at all.
struct target_choice {
    output_target target;
    std::string failure;      // the line that refuses the name, if one does
    bool kept = false;        // -n: something is under the name
    system_error_code error;  // what the system said, if it refused it
};
target_choice choose_target(const std::filesystem::path& name, const run_inputs& inputs,
                            bool keep_existing);

// The result of a DOL that -n did not write.
dol_result kept();

// Writes the DOL of `rom` to `target`: nothing is under the target's name
// until the whole DOL is, and it is on the disk, name and all, when this
// returns it created.
dol_result write_dol(template_input& template_file, rom_input& rom, const output_target& target);

// A DOL written to its temporary file, which waits to be committed: the
// result it gets if it is, and the file (none when the DOL failed).
struct written_dol {
    // Not explicit: a result alone is that of a DOL that was not written.
    written_dol(dol_result done, std::optional<pending_output> file = std::nullopt)
        : result(std::move(done)), output(std::move(file)) {}

    dol_result result;
    std::optional<pending_output> output;
};
written_dol write_pending_dol(template_input& template_file, rom_input& rom,
                              const output_target& target);

// The result of a DOL whose commit failed at some step.
dol_result commit_failure(const pending_output& output);

// Both steps, for a run that makes one DOL.
dol_result convert(template_input& template_file, rom_input& rom, const std::filesystem::path& name,
                   const run_inputs& inputs, bool keep_existing);

// -o -: the DOL written to standard output, which may be neither a
// terminal nor one of `inputs`. What was written before a failure stays
// written: a pipe can't take it back.
dol_result write_to_standard_output(template_input& template_file, rom_input& rom,
                                    const run_inputs& inputs);

// Prints what became of a DOL: the warning of a cut or an empty ROM and
// the success line naming `dol`, the line of a DOL kept, or the failure's line and the
// system's reason for it. `about`, in a batch, names the ROM before every
// line but the success line.
void report(const dol_result& result, const std::string& dol, const std::string& about = {});

// The line that memory running out ends the run with names the ROM at
// hand in a batch, as every other line about it does: it is put together
// before the ROM is opened, when there is still memory for it. Until then,
// after `memory_line_names_no_rom` and outside a batch, it is the bare line.
void memory_line_names(const std::filesystem::path& rom);
void memory_line_names_no_rom();
// Prints that line without asking for memory; when even that can not be
// done, the bare line.
void report_out_of_memory();

// Prints a failure's line and, when the system reported `error`, the line
// that gives its reason, both after `about`.
void report_failure(const std::string& line, system_error_code error,
                    const std::string& about = {});

// Prints the lines that end a run, and the system's reason after the last.
void report_failure(const std::vector<std::string>& lines, system_error_code error);

// The exit status of a run that made `result` its last word.
int exit_status_of(const dol_result& result);

}  // namespace vostrel
