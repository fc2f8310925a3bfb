#pragma once

// Builds a DOL image from a template and a ROM.
//
// Template layout: a four-byte big-endian signed prefix length N, then N
// prefix bytes, then the suffix (at least one byte when N > 0). N <= 0
// means no prefix. The output is the prefix, the ROM area and the suffix;
// the header never reaches the output and no byte of the DOL is changed.

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "dol/byte_stream.hpp"

namespace vostrel {

// The ROM area is filled up to this many bytes...
inline constexpr std::size_t rom_area_min = 0x80000;  // 524,288
// ...and takes at most this many bytes of the ROM.
inline constexpr std::size_t rom_area_max = 0x400000;  // 4,194,304
inline constexpr unsigned char rom_fill_byte = 0xFF;

inline constexpr std::size_t template_header_size = 4;

enum class assembly_outcome {
    assembled,
    // The template ends before its header, inside its prefix or right at
    // its end.
    template_data_error,
    template_read_error,
    rom_read_error,
    output_write_error,
    // The stop flag was raised while copying.
    interrupted,
};

struct assembly_result {
    assembly_outcome outcome;
    // The ROM had more than rom_area_max bytes; the rest was left unread.
    bool rom_truncated = false;
    // What was copied of the ROM and of the suffix, for an assembled DOL.
    std::uint64_t rom_copied = 0;
    std::uint64_t suffix_copied = 0;
};

// The prefix's length, read from a template's first four bytes: signed,
// so that 0x80000000 and above are no prefix.
std::int64_t prefix_length_of(const unsigned char* header);

// The size of the ROM area that a ROM of `rom_size` bytes makes: filled
// up to rom_area_min, cut at rom_area_max.
constexpr std::uint64_t rom_area_of(std::uint64_t rom_size) {
    return rom_size < rom_area_min   ? rom_area_min
           : rom_size > rom_area_max ? rom_area_max
                                     : rom_size;
}

// The size of the DOL that a well-formed template of `template_size` bytes
// and a ROM of `rom_size` bytes make: the header goes, the ROM area comes.
constexpr std::uint64_t dol_size(std::uint64_t template_size, std::uint64_t rom_size) {
    return (template_size > template_header_size ? template_size - template_header_size : 0) +
           rom_area_of(rom_size);
}

// Copies prefix, ROM area and suffix from the streams into `output`, then
// flushes `output`. Each stream is used once from front to back; none is
// opened or closed here. `stop`, when given, is polled between blocks: a
// signal handler may set it to end the copy early.
assembly_result assemble_dol(input_byte_stream& template_in, input_byte_stream& rom,
                             output_byte_stream& output,
                             const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace vostrel
