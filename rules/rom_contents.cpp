#include "rules/rom_contents.hpp"

#include <algorithm>
#include <utility>

#include "dol/gzip_reader.hpp"
#include "dol/zip_reader.hpp"

namespace vostrel {
namespace {

// The refusal of a file of `form` where a ROM should be. An archive is
// refused only inside another: the ROM in it is not unpacked again.
rom_refusal refusal_of(rom_form form) {
    switch (form) {
    case rom_form::apple_double:
        return rom_refusal::apple_double;
    case rom_form::seven_zip_or_rar:
        return rom_refusal::seven_zip_or_rar;
    case rom_form::zip:
    case rom_form::gzip:
        return rom_refusal::archive_unsupported;
    case rom_form::bare:
        break;
    }
    return rom_refusal::none;
}

// The form of the file `name` whose first bytes `raw` holds. The last part
// of a split ZIP starts anywhere in its data, its middle parts are all
// data, and a download cut short may hold nothing yet: their names say
// what they are.
std::optional<rom_form> form_named(native_view name, bool windows, const input_byte_stream& raw) {
    const rom_form form = form_of(raw.data(), raw.available());
    if (form != rom_form::bare) {
        return form;
    }
    switch (archive_named(name, windows)) {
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

rom_contents refused(rom_refusal refusal, archive_fault fault = archive_fault::none) {
    rom_contents contents;
    contents.refusal = refusal;
    contents.fault = fault;
    return contents;
}

}  // namespace

void look_at_start(input_byte_stream& bytes, bool regular) {
    if (regular) {
        bytes.look_ahead(content_sample_size);
    } else {
        bytes.peek();
    }
}

rom_contents read_rom_contents(native_view name, bool windows, input_byte_stream& raw,
                               random_access_source& file, std::optional<std::uint64_t> size) {
    const std::optional<rom_form> form = form_named(name, windows, raw);
    if (!form) {
        return refused(rom_refusal::split_part);
    }
    if (*form == rom_form::seven_zip_or_rar || *form == rom_form::apple_double) {
        return refused(refusal_of(*form));
    }
    rom_contents contents;
    if (*form == rom_form::gzip) {
        contents.archive = open_gzip_rom(raw);
    } else if (*form == rom_form::zip) {
        if (!size) {
            // A pipe: the directory at the end can not be read first.
            return refused(rom_refusal::archive_unsupported);
        }
        opened_zip zip = open_zip_rom(file, *size);
        if (!zip.rom) {
            return refused(zip.fault == archive_fault::read_failed ? rom_refusal::unreadable
                                                                   : rom_refusal::archive_fault,
                           zip.fault);
        }
        contents.archive = std::move(zip.rom);
    }
    if (contents.archive) {
        contents.unpacked = std::make_unique<input_byte_stream>(*contents.archive);
        // An archive's first bytes are inflated and checked here, so that a
        // damaged one is told before anything is asked.
        look_at_start(*contents.unpacked, size.has_value());
    }
    input_byte_stream& bytes = contents.stream(raw);
    if (bytes.state() == read_status::failed) {
        contents.refusal = rom_refusal::unreadable;
        contents.fault = contents.archive ? contents.archive->fault() : archive_fault::none;
        return contents;
    }
    contents.empty = bytes.peek() == input_byte_stream::end_of_stream;
    if (contents.empty) {
        return contents;
    }
    // What an archive holds is held to what a file given alone is: an
    // archive in it, or macOS's metadata, makes no DOL either.
    if (contents.unpacked) {
        const rom_refusal inside = refusal_of(form_of(bytes.data(), bytes.available()));
        if (inside != rom_refusal::none) {
            contents.refusal = inside;
            return contents;
        }
    }
    const content_kind kind =
        content_kind_of(bytes.data(), std::min(bytes.available(), content_sample_size));
    contents.content = kind;
    if (is_unread_archive(kind)) {
        contents.refusal = rom_refusal::unread_archive;
    }
    return contents;
}

}  // namespace vostrel
