#include "dol/assemble_dol.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "dol/dol_header.hpp"

namespace vostrel {
namespace {

bool stop_requested(const volatile std::sig_atomic_t* stop) {
    return stop != nullptr && *stop != 0;
}

// Reads the prefix length. Returns false when the template holds fewer
// than four bytes.
bool read_prefix_length(input_byte_stream& in, std::int64_t& length) {
    unsigned char header[template_header_size] = {};
    for (unsigned char& byte : header) {
        const int got = in.take();
        if (got == input_byte_stream::end_of_stream) {
            return false;
        }
        byte = static_cast<unsigned char>(got);
    }
    length = prefix_length_of(header);
    return true;
}

// The suffix runs to the end of the template, however long that is.
constexpr std::uint64_t to_the_end = std::numeric_limits<std::uint64_t>::max();

enum class copy_end { done, source_ended, source_failed, sink_failed, stopped };

// Copies up to `count` bytes; `done` once all of them are copied.
copy_end copy_bytes(input_byte_stream& in, output_byte_stream& out, std::uint64_t count,
                    std::uint64_t& copied, const volatile std::sig_atomic_t* stop) {
    copied = 0;
    while (copied < count) {
        if (stop_requested(stop)) {
            return copy_end::stopped;
        }
        const std::uint64_t wanted = count - copied;
        if (in.available() > 0) {
            // What the look-ahead already buffered goes first.
            const auto chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(in.available(), wanted));
            if (!out.write(in.data(), chunk)) {
                return copy_end::sink_failed;
            }
            in.consume(chunk);
            copied += chunk;
            continue;
        }
        // Then the source reads straight into the output's buffer: one copy
        // fewer, and the buffer reaches the sink whole and page-aligned.
        std::size_t room = 0;
        unsigned char* destination = out.space(room);
        if (destination == nullptr) {
            return copy_end::sink_failed;
        }
        const std::size_t got = in.read_direct(
            destination, static_cast<std::size_t>(std::min<std::uint64_t>(room, wanted)));
        if (got == 0) {
            return in.state() == read_status::failed ? copy_end::source_failed
                                                     : copy_end::source_ended;
        }
        out.advance(got);
        copied += got;
    }
    return copy_end::done;
}

assembly_outcome outcome_of(copy_end end, assembly_outcome on_read_error) {
    switch (end) {
    case copy_end::source_failed:
        return on_read_error;
    case copy_end::sink_failed:
        return assembly_outcome::output_write_error;
    case copy_end::stopped:
        return assembly_outcome::interrupted;
    case copy_end::done:
    case copy_end::source_ended:
        break;
    }
    return assembly_outcome::assembled;
}

assembly_result assemble(input_byte_stream& template_in, input_byte_stream& rom,
                         output_byte_stream& output, const volatile std::sig_atomic_t* stop) {
    std::int64_t prefix_length = 0;
    if (!read_prefix_length(template_in, prefix_length)) {
        return {template_in.state() == read_status::failed ? assembly_outcome::template_read_error
                                                           : assembly_outcome::template_data_error};
    }

    std::uint64_t copied = 0;
    if (prefix_length > 0) {
        const copy_end end = copy_bytes(template_in, output,
                                        static_cast<std::uint64_t>(prefix_length), copied, stop);
        if (end != copy_end::done && end != copy_end::source_ended) {
            return {outcome_of(end, assembly_outcome::template_read_error)};
        }
        // The prefix must be followed by at least one suffix byte.
        if (end == copy_end::source_ended ||
            template_in.peek() == input_byte_stream::end_of_stream) {
            if (template_in.state() == read_status::failed) {
                return {assembly_outcome::template_read_error};
            }
            output.flush();
            return {output.failed() ? assembly_outcome::output_write_error
                                    : assembly_outcome::template_data_error};
        }
    }

    const copy_end rom_end = copy_bytes(rom, output, rom_area_max, copied, stop);
    if (rom_end != copy_end::done && rom_end != copy_end::source_ended) {
        return {outcome_of(rom_end, assembly_outcome::rom_read_error)};
    }
    assembly_result result{assembly_outcome::assembled};
    result.rom_copied = copied;
    if (rom_end == copy_end::done) {
        // One byte of look-ahead tells whether anything was cut off.
        if (rom.refill(1)) {
            result.rom_truncated = true;
        } else if (rom.state() == read_status::failed) {
            return {assembly_outcome::rom_read_error};
        }
    }
    // Below rom_area_min, the fill fits a size_t wherever size_t is 32 bits.
    if (copied < rom_area_min &&
        !output.write_repeated(rom_fill_byte, static_cast<std::size_t>(rom_area_min - copied))) {
        return {assembly_outcome::output_write_error};
    }

    const copy_end suffix_end = copy_bytes(template_in, output, to_the_end, copied, stop);
    if (suffix_end != copy_end::source_ended) {
        return {outcome_of(suffix_end, assembly_outcome::template_read_error)};
    }
    result.suffix_copied = copied;
    if (stop_requested(stop)) {
        return {assembly_outcome::interrupted};
    }
    if (!output.flush()) {
        return {assembly_outcome::output_write_error};
    }
    return result;
}

}  // namespace

std::int64_t prefix_length_of(const unsigned char* header) {
    const std::uint32_t value = big_endian_word(header);
    // Two's complement by hand: a first byte of 0x80 or more is negative.
    return value >= 0x80000000U ? static_cast<std::int64_t>(value) - 0x100000000LL
                                : static_cast<std::int64_t>(value);
}

assembly_result assemble_dol(input_byte_stream& template_in, input_byte_stream& rom,
                             output_byte_stream& output, const volatile std::sig_atomic_t* stop) {
    assembly_result result = assemble(template_in, rom, output, stop);
    // A read or write cut short by the interrupt itself is no fault of the
    // files.
    if (result.outcome != assembly_outcome::assembled && stop_requested(stop)) {
        result.outcome = assembly_outcome::interrupted;
    }
    return result;
}

}  // namespace vostrel
