/*
 * Runs assemble_dol over in-memory streams and compares the output bytes and the outcome with
 * expectations built by the same small helpers as the inputs. The tests go through assemble(),
 * which wraps the template, the ROM and the sink in buffered streams, runs the copy and hands back
 * what came out and how much of the ROM was read. The layout cases cover the header's prefix
 * length and the bounds of the ROM area under several buffer and chunk sizes. The fault cases set
 * a failure point on one stream and, where it strikes, repeat the run with the stop flag raised.
 */
#include "dol/assemble_dol.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/memory_stream.hpp"

namespace vostrel {
namespace {

using bytes = std::vector<unsigned char>;

// Big-endian, the highest byte first: header(3) gives 0, 0, 0, 3.
bytes header(std::uint32_t n) {
    return {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Since i * 31 + seed repeats every 256 bytes, the XOR with i >> 9 changes the pattern from one
// 512-byte stretch to the next, so that a block lost, doubled or moved shows up. With seed 3, byte
// 0 is 3 and byte 512 is 2.
bytes counting(std::size_t size, unsigned seed = 0) {
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<unsigned char>((i * 31 + seed) ^ (i >> 9));
    }
    return out;
}

// The 0xFF bytes expected between the end of a short ROM and the suffix.
bytes fill(std::size_t count) {
    return bytes(count, 0xFF);
}

// count must not exceed b.size(), as nothing here checks it.
bytes first(const bytes& b, std::size_t count) {
    return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(count));
}

struct run_result {
    assembly_result result;
    bytes output;
    // Bytes the source handed out, so look-ahead that never reached the output counts too.
    std::size_t rom_bytes_read;
};

// How the streams are cut up: buffer sizes (0: the streams' own) and the
// largest read a source hands out (1 acts like a slow pipe).
struct stream_shape {
    std::size_t buffer;
    std::size_t chunk;
};

// Everything a run can be given beyond its inputs; the defaults are a
// run on whole buffers with nothing failing.
struct run_options {
    stream_shape shape{};
    std::size_t template_fail_at = memory_source::never;
    std::size_t rom_fail_at = memory_source::never;
    // The sink keeps this many bytes and fails on the write that goes past them.
    std::size_t sink_capacity = memory_source::never;
    volatile std::sig_atomic_t* stop = nullptr;
    // Whichever source or sink fails raises `stop` just before it does.
    bool fault_raises_stop = false;
};

run_result assemble(const bytes& template_bytes, const bytes& rom_bytes,
                    const run_options& options = {}) {
    // A chunk of 0 must not reach memory_source, which would then answer ok with no bytes and
    // never get to the end.
    const std::size_t chunk = options.shape.chunk != 0 ? options.shape.chunk : memory_source::never;
    memory_source template_source(template_bytes, chunk, options.template_fail_at);
    memory_source rom_source(rom_bytes, chunk, options.rom_fail_at);
    memory_sink sink(options.sink_capacity);
    // The streams share one flag, and only a stream that reaches its failure point sets it.
    if (options.fault_raises_stop) {
        template_source.raise_on_failure(options.stop);
        rom_source.raise_on_failure(options.stop);
        sink.raise_on_failure(options.stop);
    }
    const std::size_t buffer = options.shape.buffer;
    input_byte_stream template_in(template_source, buffer != 0 ? buffer : input_buffer_size);
    input_byte_stream rom(rom_source, buffer != 0 ? buffer : input_buffer_size);
    output_byte_stream output(sink, buffer != 0 ? buffer : output_buffer_size);
    const assembly_result result = assemble_dol(template_in, rom, output, options.stop);
    // Nothing is flushed here, so the sink holds just what assemble_dol itself pushed through,
    // after a failure as well.
    return {result, sink.bytes(), rom_source.position()};
}

struct layout_case {
    std::string name;
    bytes template_bytes;
    bytes rom;
    assembly_outcome outcome;
    // Compared for failed outcomes too: prefix bytes copied before the template ran out stay in
    // the output.
    bytes expected;
    bool truncated;
};

// The first four template bytes are a signed prefix length. Zero or less means no prefix; a
// positive length needs that many bytes and at least one more after them, or the outcome is
// template_data_error. With header(3), the bytes 1, 2, 3, 4 and a ROM of 1000 bytes, the output is
// 1, 2, 3, the ROM, rom_area_min - 1000 bytes of fill and then 4. A ROM longer than rom_area_min
// gets no fill and moves the suffix back; past rom_area_max it is cut.
std::vector<layout_case> layout_cases() {
    const bytes small_rom = counting(1000, 3);
    const bytes rom_min = counting(rom_area_min, 5);
    const bytes rom_min_plus = counting(rom_area_min + 1, 7);
    const bytes rom_max = counting(rom_area_max, 9);
    const bytes rom_max_plus = counting(rom_area_max + 1, 11);
    const bytes suffix{0xAA, 0xBB};
    return {
        {"ZeroHeaderAlone", header(0), {}, assembly_outcome::assembled, fill(rom_area_min), false},
        {"ZeroHeaderWithSuffix", header(0) + suffix, small_rom, assembly_outcome::assembled,
         small_rom + fill(rom_area_min - 1000) + suffix, false},
        {"NegativeHeaderIsNoPrefix",
         header(0x80000010) + suffix,
         {},
         assembly_outcome::assembled,
         fill(rom_area_min) + suffix,
         false},
        {"MinusOneIsNoPrefix",
         header(0xFFFFFFFF) + bytes{1},
         {},
         assembly_outcome::assembled,
         fill(rom_area_min) + bytes{1},
         false},
        {"PrefixEndsAtTemplateEnd", header(3) + bytes{1, 2, 3}, small_rom,
         assembly_outcome::template_data_error, bytes{1, 2, 3}, false},
        {"PrefixOneShort", header(3) + bytes{1, 2}, small_rom,
         assembly_outcome::template_data_error, bytes{1, 2}, false},
        {"PrefixWithOneSuffixByte", header(3) + bytes{1, 2, 3, 4}, small_rom,
         assembly_outcome::assembled,
         bytes{1, 2, 3} + small_rom + fill(rom_area_min - 1000) + bytes{4}, false},
        {"HugePrefixOnShortTemplate",
         header(0x7FFFFFFF) + bytes{9, 8},
         {},
         assembly_outcome::template_data_error,
         bytes{9, 8},
         false},
        {"FourByteTemplateWithPrefix",
         header(1),
         {},
         assembly_outcome::template_data_error,
         {},
         false},
        {"EmptyTemplate", {}, {}, assembly_outcome::template_data_error, {}, false},
        {"OneByteTemplate", {0}, {}, assembly_outcome::template_data_error, {}, false},
        {"ThreeByteTemplate", {0, 0, 0}, {}, assembly_outcome::template_data_error, {}, false},
        {"RomOfAreaMinHasNoFill", header(1) + bytes{7, 8}, rom_min, assembly_outcome::assembled,
         bytes{7} + rom_min + bytes{8}, false},
        {"RomOneOverAreaMinMovesSuffix", header(1) + bytes{7, 8}, rom_min_plus,
         assembly_outcome::assembled, bytes{7} + rom_min_plus + bytes{8}, false},
        {"RomOfAreaMaxIsWhole", header(0) + suffix, rom_max, assembly_outcome::assembled,
         rom_max + suffix, false},
        {"RomOneOverAreaMaxIsCut", header(0) + suffix, rom_max_plus, assembly_outcome::assembled,
         first(rom_max_plus, rom_area_max) + suffix, true},
    };
}

// Keeps test listings readable: a case is named, not dumped as bytes.
void PrintTo(const layout_case& c, std::ostream* os) {
    *os << c.name;
}

class Layout : public ::testing::TestWithParam<layout_case> {};

TEST_P(Layout, OutputBytesAndOutcome) {
    const layout_case& c = GetParam();
    // The same bytes must come out however the streams are cut up.
    for (const stream_shape shape : {stream_shape{}, stream_shape{1, 0}, stream_shape{5, 3},
                                     stream_shape{output_buffer_size, 1}}) {
        // A ROM of exactly rom_area_min bytes still runs one byte at a time.
        if (shape.chunk == 1 && c.rom.size() > rom_area_min) {
            continue;  // byte-at-a-time over megabytes only costs time
        }
        SCOPED_TRACE("buffer " + std::to_string(shape.buffer) + ", chunk " +
                     std::to_string(shape.chunk));
        // {shape} sets the first member of run_options only, so no stream fails and there is no
        // stop flag.
        const run_result run = assemble(c.template_bytes, c.rom, {shape});
        EXPECT_EQ(run.result.outcome, c.outcome);
        EXPECT_EQ(run.result.rom_truncated, c.truncated);
        ASSERT_EQ(run.output.size(), c.expected.size());
        // Compared inside EXPECT_TRUE, so that a mismatch does not print the bytes.
        EXPECT_TRUE(run.output == c.expected);
        // The size the driver reserves on disk before the copy.
        if (c.outcome == assembly_outcome::assembled) {
            // dol_size takes the template's whole size, its four header bytes included, though
            // these are not in the output: a template of 6 bytes with a zero header and a ROM of
            // 1000 give rom_area_min + 2.
            EXPECT_EQ(dol_size(c.template_bytes.size(), c.rom.size()), c.expected.size());
        }
    }
}

// GoogleTest builds the test names from these, so a case's name must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Assembly, Layout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& test) { return test.param.name; });

TEST(Assembly, EveryByteValuePassesThroughUnchanged) {
    bytes all;
    for (int round = 0; round < 3; ++round) {
        for (int v = 0; v < 256; ++v) {
            all.push_back(static_cast<unsigned char>(v));
        }
    }
    // Line ends, end-of-file markers and NULs in a row, as text mode would mangle them.
    const bytes tricky{0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x0D, 0x1A, 0xFF, 0x00};
    const bytes prefix = tricky + all;
    const bytes suffix = all + tricky;
    const bytes rom = tricky + all + tricky;
    // The prefix and the suffix are 777 bytes each and the ROM is 786, well under rom_area_min, so
    // fill follows the ROM.
    const run_result run =
        assemble(header(static_cast<std::uint32_t>(prefix.size())) + prefix + suffix, rom);
    EXPECT_EQ(run.result.outcome, assembly_outcome::assembled);
    EXPECT_TRUE(run.output == prefix + rom + fill(rom_area_min - rom.size()) + suffix);
}

TEST(Assembly, RomBytesPastTheCutAreNotRead) {
    // The byte past the cut is what tells this ROM from one of exactly rom_area_max bytes, which
    // is not truncated.
    const run_result run = assemble(header(0) + bytes{1}, counting(rom_area_max + 100000));
    EXPECT_TRUE(run.result.rom_truncated);
    // Only the one byte of look-ahead past the cut.
    EXPECT_EQ(run.rom_bytes_read, rom_area_max + 1);
}

struct fault_case {
    std::string name;
    // The failure points are counts of bytes that still go through: at 8, the template delivers
    // its header and four prefix bytes, then fails. The value never switches a fault off.
    std::size_t template_fail_at;
    std::size_t rom_fail_at;
    std::size_t sink_capacity;
    assembly_outcome outcome;
};

void PrintTo(const fault_case& c, std::ostream* os) {
    *os << c.name;
}

class Faults : public ::testing::TestWithParam<fault_case> {};

// Template: 4 header bytes, 10 prefix bytes, 6 suffix bytes; ROM of 600,000.
TEST_P(Faults, AreReportedNotHidden) {
    const fault_case& c = GetParam();
    const bytes template_bytes = header(10) + counting(16);
    run_options options;
    options.shape = {4096, 0};
    options.template_fail_at = c.template_fail_at;
    options.rom_fail_at = c.rom_fail_at;
    options.sink_capacity = c.sink_capacity;
    // No stop flag in this run, so the outcome names the stream that failed.
    const run_result run = assemble(template_bytes, counting(rom_area_min + 75712), options);
    EXPECT_EQ(run.result.outcome, c.outcome);

    // A fault that comes with an interrupt (a read or write cut short by
    // the signal) is the interrupt's doing.
    if (c.outcome != assembly_outcome::assembled) {
        // Starts at 0, so finding 1 after the run proves that the failing stream raised it during
        // the copy.
        volatile std::sig_atomic_t stop = 0;
        options.stop = &stop;
        options.fault_raises_stop = true;
        const run_result stopped =
            assemble(template_bytes, counting(rom_area_min + 75712), options);
        EXPECT_EQ(stopped.result.outcome, assembly_outcome::interrupted);
        EXPECT_EQ(stop, 1);
    }
}

constexpr std::size_t never = memory_source::never;
// Prefix, ROM and suffix; the header is not written, and a ROM above rom_area_min needs no fill.
// One byte less of room makes just the last byte fail.
constexpr std::size_t full_output = 10 + rom_area_min + 75712 + 6;

// At 14 the template has delivered its whole prefix and fails on the first suffix byte. That must
// be a read error, whereas a template that simply ends there is a data error.
INSTANTIATE_TEST_SUITE_P(
    Assembly, Faults,
    ::testing::Values(
        fault_case{"TemplateFailsInHeader", 2, never, never, assembly_outcome::template_read_error},
        fault_case{"TemplateFailsInPrefix", 8, never, never, assembly_outcome::template_read_error},
        fault_case{"TemplateFailsAtPrefixEnd", 14, never, never,
                   assembly_outcome::template_read_error},
        fault_case{"TemplateFailsInSuffix", 17, never, never,
                   assembly_outcome::template_read_error},
        fault_case{"RomFailsAtOnce", never, 0, never, assembly_outcome::rom_read_error},
        fault_case{"RomFailsInTheMiddle", never, 300000, never, assembly_outcome::rom_read_error},
        fault_case{"WriteFailsInPrefix", never, never, 5, assembly_outcome::output_write_error},
        fault_case{"WriteFailsInRomArea", never, never, 200000,
                   assembly_outcome::output_write_error},
        fault_case{"WriteFailsOnLastByte", never, never, full_output - 1,
                   assembly_outcome::output_write_error},
        fault_case{"ExactlyEnoughRoom", never, never, full_output, assembly_outcome::assembled}),
    [](const auto& test) { return test.param.name; });

TEST(Assembly, ReadErrorInLookAheadPastTheCutIsReported) {
    run_options options;
    // All the ROM bytes that belong in the output can be read; the fault hits only the one after
    // them, without which the run cannot tell whether the ROM was cut.
    options.rom_fail_at = rom_area_max;
    const run_result run = assemble(header(0) + bytes{1}, counting(rom_area_max + 10), options);
    EXPECT_EQ(run.result.outcome, assembly_outcome::rom_read_error);
}

TEST(Assembly, StopFlagEndsTheCopy) {
    // Set before the copy starts, on inputs that would otherwise assemble, so only the flag can
    // account for the outcome.
    volatile std::sig_atomic_t stop = 1;
    run_options options;
    options.stop = &stop;
    const run_result run = assemble(header(0) + bytes{1}, counting(1000), options);
    EXPECT_EQ(run.result.outcome, assembly_outcome::interrupted);
}

}  // namespace
}  // namespace vostrel
