#pragma once

// The ZIP container, read as far as a ROM shipped in one needs: the end of
// central directory record, the central directory's entries, and the
// chosen entry's local header. Its data is inflated with zlib.

#include <cstdint>
#include <memory>

#include "dol/archive.hpp"
#include "dol/byte_stream.hpp"

namespace vostrel {

struct opened_zip {
    std::unique_ptr<archive_rom> rom;  // null when `fault` says why not
    archive_fault fault = archive_fault::none;
};

// The ROM in the ZIP archive `file`, of `file_size` bytes: its one file
// entry, or of several the one whose name ends in .sms, .gg or .sg (any
// case) when exactly one does. Folders, and macOS's metadata (the entries
// under __MACOSX/, and "._" files), do not count. `file` must outlive the ROM.
opened_zip open_zip_rom(random_access_source& file, std::uint64_t file_size);

}  // namespace vostrel
