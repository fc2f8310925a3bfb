#include "app/rom_input.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/input_lines.hpp"
#include "app/messages.hpp"
#include "dol/gzip_reader.hpp"
#include "dol/zip_reader.hpp"
#include "rules/collection.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"

namespace vostrel {
namespace {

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

// An archive whose ROM could not be read for `fault`: the system is to
// blame only when the file's read failed.
failure archive_failure(archive_fault fault, const input_file& file) {
    return failure_of(archive_line(fault),
                      fault == archive_fault::read_failed ? file.error() : system_error_code{});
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

// The form of the file at `path` whose first bytes `raw` holds. The last
// part of a split ZIP starts anywhere in its data, its middle parts are
// all data, and a download cut short may hold nothing yet: their names
// say what they are.
std::optional<rom_form> form_at(const std::filesystem::path& path, const input_byte_stream& raw) {
    const rom_form form = form_of(raw.data(), raw.available());
    if (form != rom_form::bare) {
        return form;
    }
    switch (archive_named(path.native(), on_windows)) {
    case archive_name::zip:
        return rom_form::zip;
    case archive_name::gzip:
        return rom_form::gzip;
    case archive_name::split_part:
        return std::nullopt;
    case archive_name::none:
        break;
    }
    return form;
}

// Finds the ROM in the archive that `rom` is. When there is none to be
// read, `why` says so, and the fault is returned.
archive_fault open_archive(rom_input& rom, rom_form form, failure& why) {
    if (form == rom_form::gzip) {
        rom.archive = open_gzip_rom(rom.raw);
        return archive_fault::none;
    }
    const std::optional<std::uint64_t> size = rom.file.size();
    if (!size) {
        // A pipe: the directory at the end can not be read first.
        why = failure_of(message::archive_unsupported);
        return archive_fault::unsupported;
    }
    opened_zip zip = open_zip_rom(rom.file, *size);
    rom.archive = std::move(zip.rom);
    if (!rom.archive) {
        why = archive_failure(zip.fault, rom.file);
    }
    return zip.fault;
}

// Reads as many of a ROM's first bytes as tell what it is. A pipe gives
// what it has: it may be waiting for bytes that come only when asked.
void look_at_start(input_byte_stream& bytes, bool regular) {
    if (regular) {
        bytes.look_ahead(content_sample_size);
    } else {
        bytes.peek();
    }
}

// What a path that gave no bytes is, as a set counts it.
input_kind folder_or_rom(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error) ? input_kind::folder : input_kind::rom;
}

}  // namespace

failure rom_input::read_failure() const {
    if (changed()) {
        return failure_of(message::the_rom + printable(path) + message::changed_while_read);
    }
    if (archive) {
        return archive_failure(archive->fault(), file);
    }
    return failure_of(message::rom_unreadable, file.error());
}

opened_rom open_rom(const std::filesystem::path& path, rom_use use) {
    opened_rom opened;
    opened_input file =
        input_file::open(path, use == rom_use::set ? stream_input::refused : stream_input::allowed);
    // Told before a byte is read: at a terminal the read would wait for
    // what the user types.
    if (use == rom_use::dialogue && file.standard_input) {
        opened.why = failure_of(message::rom_is_standard_input);
        return opened;
    }
    if (!file.file) {
        if (file.not_regular) {
            opened.why = failure_of(printable(path) + message::not_regular);
            opened.names_itself = true;
            return opened;
        }
        opened.why = failure_of(message::rom_unreadable, file.error);
        opened.what = folder_or_rom(path);
        return opened;
    }
    auto rom = std::make_unique<rom_input>(std::move(*file.file));
    rom->path = path;
    const bool regular = rom->file.size().has_value();
    look_at_start(rom->raw, regular);
    if (rom->raw.state() == read_status::failed) {
        // A folder opens on Linux, and fails at its first read.
        opened.why = failure_of(message::rom_unreadable, rom->file.error());
        opened.what = folder_or_rom(path);
        return opened;
    }
    const std::optional<rom_form> form = form_at(path, rom->raw);
    if (!form) {
        opened.why = failure_of(message::archive_unsupported);
        opened.what = input_kind::archive_without_rom;
        return opened;
    }
    if (*form == rom_form::seven_zip_or_rar || *form == rom_form::apple_double) {
        opened.why = failure_of(refusal_of(*form));
        opened.what = *form == rom_form::apple_double ? input_kind::not_a_rom
                                                      : input_kind::archive_without_rom;
        return opened;
    }
    if (*form == rom_form::zip || *form == rom_form::gzip) {
        const archive_fault fault = open_archive(*rom, *form, opened.why);
        if (opened.why.failed()) {
            if (fault == archive_fault::no_single_rom) {
                opened.what = input_kind::archive_without_rom;
            }
            return opened;
        }
    }
    if (rom->archive) {
        rom->unpacked = std::make_unique<input_byte_stream>(*rom->archive);
        // An archive's first bytes are inflated and checked here, so that a
        // damaged one is told before anything is asked.
        look_at_start(*rom->unpacked, regular);
    }
    input_byte_stream& bytes = rom->stream();
    if (bytes.state() == read_status::failed) {
        opened.why = rom->read_failure();
        return opened;
    }
    rom->empty = bytes.peek() == input_byte_stream::end_of_stream;
    if (rom->empty) {
        opened.rom = std::move(rom);
        return opened;
    }
    // What an archive holds is held to what a file given alone is: an
    // archive in it, or macOS's metadata, makes no DOL either.
    if (rom->unpacked) {
        if (const char* refusal = refusal_of(form_of(bytes.data(), bytes.available()))) {
            opened.why = failure_of(refusal);
            return opened;
        }
    }
    const content_kind kind =
        content_kind_of(bytes.data(), std::min(bytes.available(), content_sample_size));
    if (is_unread_archive(kind)) {
        opened.why = failure_of(unread_archive_line(kind));
        opened.what = input_kind::archive_without_rom;
        return opened;
    }
    rom->content = kind;
    opened.rom = std::move(rom);
    return opened;
}

}  // namespace vostrel
