#pragma once

// A ROM compressed with gzip: one member, or several one after the other,
// each checked against its trailer's CRC-32 and length.

#include <memory>

#include "dol/archive.hpp"
#include "dol/byte_stream.hpp"

namespace vostrel {

// The ROM in the gzip data that `compressed` delivers from its first byte
// on. `compressed` must outlive the ROM.
std::unique_ptr<archive_rom> open_gzip_rom(input_byte_stream& compressed);

}  // namespace vostrel
