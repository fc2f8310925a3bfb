#pragma once

// What a file given as a ROM holds, told from its first bytes and its name:
// a ROM, bare or in a ZIP or gzip file, or something that makes no DOL. The
// same on every platform and in the page: the caller opens the file and
// turns a refusal into its lines.

#include <cstdint>
#include <memory>
#include <optional>

#include "dol/archive.hpp"
#include "dol/byte_stream.hpp"
#include "rules/collection.hpp"
#include "rules/content_kind.hpp"

namespace vostrel {

enum class rom_refusal {
    none,
    // The ROM's bytes (or an archive's) could not be read: the file's read
    // failed, or the archive's `fault` says why.
    unreadable,
    // A part of a ZIP split over several files.
    split_part,
    // A ZIP that can't be read from its end (a pipe), or an archive inside
    // an archive.
    archive_unsupported,
    // An archive without one ROM that can be read: `fault` says why.
    archive_fault,
    seven_zip_or_rar,
    apple_double,
    // A tar, bzip2, xz or zstd file: `content` says which.
    unread_archive,
};

struct rom_contents {
    rom_refusal refusal = rom_refusal::none;
    archive_fault fault = archive_fault::none;
    // The ROM in the file, for an archive; a refusal with it set is of what
    // the archive holds.
    std::unique_ptr<archive_rom> archive;
    std::unique_ptr<input_byte_stream> unpacked;
    bool empty = false;
    // What the bytes plainly are when they are no ROM: text, an image, a
    // program. Given alone such a file still makes a DOL, with a warning.
    content_kind content = content_kind::rom;

    // The bytes that go into the DOL: the archive's, else the file's.
    input_byte_stream& stream(input_byte_stream& raw) { return unpacked ? *unpacked : raw; }
};

// How many of an input's first bytes to buffer before telling what it is:
// all that content_kind_of looks at, for a file; what a pipe has, since it
// may be waiting for bytes that come only when asked.
void look_at_start(input_byte_stream& bytes, bool regular);

// What the file `name` (`windows`: a Windows path) holds. `raw` stands at
// its first byte, looked at with look_at_start and not failed; `file` reads
// the same file at any offset, and `size` is its size, none for a pipe.
// `file` must outlive what is returned.
rom_contents read_rom_contents(native_view name, bool windows, input_byte_stream& raw,
                               random_access_source& file, std::optional<std::uint64_t> size);

}  // namespace vostrel
