// libFuzzer target: splits its input into a template and a ROM, runs the
// assembly on in-memory streams and checks every output byte against a
// model of the layout written out here on its own.
//
// Input: byte 0 picks the stream shape, byte 1 the ROM length, bytes 2-3
// (little-endian) the template's length; the rest is template, then ROM.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dol/assemble_dol.hpp"
#include "dol/template_check.hpp"
#include "tests/support/memory_stream.hpp"

namespace {

using bytes = std::vector<unsigned char>;
using vostrel::assembly_outcome;

constexpr std::size_t area_min = 524288;
constexpr std::size_t area_max = 4194304;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The ROM lengths that matter, made from the ROM bytes by repetition.
std::size_t rom_length(unsigned char selector, std::size_t given) {
    // Mostly the ROM as given: megabyte runs are slow and few are enough.
    switch (selector % 32) {
    case 1:
        return area_min - 1;
    case 2:
        return area_min;
    case 3:
        return area_min + 1;
    case 4:
        return area_max;
    case 5:
        return area_max + 1;
    default:
        return given;
    }
}

// Records the output with memcpy: per-byte work would make each run slow
// under the coverage instrumentation.
class recording_sink final : public vostrel::byte_sink {
public:
    bool write_all(const unsigned char* data, std::size_t size) override {
        check(size <= store_.size() - used_);
        std::memcpy(store_.data() + used_, data, size);
        used_ += size;
        return true;
    }
    const unsigned char* data() const { return store_.data(); }
    std::size_t size() const { return used_; }

private:
    static inline std::vector<unsigned char> store_ = std::vector<unsigned char>(8 << 20);
    std::size_t used_ = 0;
};

// Compares the next `size` bytes of the output with `expected`.
struct output_reader {
    const unsigned char* at;
    std::size_t left;

    void expect(const unsigned char* expected, std::size_t size) {
        if (size == 0) {
            return;  // an empty vector's data() may be null
        }
        check(size <= left && std::memcmp(at, expected, size) == 0);
        at += size;
        left -= size;
    }
};

const unsigned char* fill_bytes() {
    static const std::vector<unsigned char> fill(area_min, 0xFF);
    return fill.data();
}

// The layout, worked out independently of the code under test.
void check_against_model(const bytes& t, const bytes& rom, const vostrel::assembly_result& result,
                         const recording_sink& sink, std::size_t rom_read) {
    output_reader out{sink.data(), sink.size()};
    if (t.size() < 4) {
        check(result.outcome == assembly_outcome::template_data_error && sink.size() == 0);
        return;
    }
    const std::uint32_t raw = (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) |
                              (std::uint32_t{t[2]} << 8) | std::uint32_t{t[3]};
    const std::int64_t n = raw >= 0x80000000u ? std::int64_t{raw} - (std::int64_t{1} << 32) : raw;
    const std::size_t body = t.size() - 4;
    if (n > 0 && body < static_cast<std::size_t>(n) + 1) {
        // Everything after the header, and nothing else.
        check(result.outcome == assembly_outcome::template_data_error);
        out.expect(t.data() + 4, body);
        check(out.left == 0);
        return;
    }
    check(result.outcome == assembly_outcome::assembled);
    const std::size_t prefix = n > 0 ? static_cast<std::size_t>(n) : 0;
    const std::size_t taken = std::min(rom.size(), area_max);
    check(sink.size() == t.size() - 4 + std::max(area_min, taken));
    out.expect(t.data() + 4, prefix);
    out.expect(rom.data(), taken);
    out.expect(fill_bytes(), area_min - std::min(area_min, taken));
    out.expect(t.data() + 4 + prefix, body - prefix);
    check(out.left == 0);
    check(result.rom_truncated == (rom.size() > area_max));
    // Past the cut only one byte of look-ahead is read.
    check(rom_read == std::min(rom.size(), area_max + 1));
}

// What the template's size and first bytes tell before the copy agrees
// with what the copy finds; the header is judged only when it is there,
// and a DOL it lets through has its sections inside it.
void check_template_check(const bytes& t, const vostrel::assembly_result& result) {
    unsigned char first[4] = {};
    std::copy_n(t.begin(), std::min<std::size_t>(t.size(), 4), first);
    const bool short_template = vostrel::shortfall_of(t.size(), first).has_value();
    check(short_template == (result.outcome == assembly_outcome::template_data_error));
    const vostrel::split_template split = vostrel::read_split_template(t.data(), t.size());
    check(!split.header || split.prefix_length >= 0x100);
    if (result.outcome != assembly_outcome::assembled) {
        return;
    }
    const std::uint64_t area = std::max<std::uint64_t>(result.rom_copied, area_min);
    const vostrel::area_finding found = vostrel::check_rom_area(split, area, result.suffix_copied);
    if (!split.header || split.finding.fault != vostrel::header_fault::none) {
        check(found.fault == vostrel::area_fault::none);
        return;
    }
    const std::uint64_t dol_size = t.size() - 4 + area;
    const bool inside = std::all_of(split.header->sections.begin(), split.header->sections.end(),
                                    [&](const vostrel::dol_section& section) {
                                        return section.empty() || section.end() <= dol_size;
                                    });
    check(found.fault != vostrel::area_fault::none || inside);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const unsigned char shape = data[0];
    const unsigned char rom_selector = data[1];
    const std::size_t rest = size - 4;
    const std::size_t template_size = (data[2] | (std::size_t{data[3]} << 8)) % (rest + 1);
    const bytes t(data + 4, data + 4 + template_size);
    bytes rom(data + 4 + template_size, data + size);
    const std::size_t length = rom_length(rom_selector, rom.size());
    if (length != rom.size()) {
        if (rom.empty()) {
            rom.push_back(0x5A);
        }
        // Repeats the ROM bytes by doubling, a few memcpy calls in all.
        bytes grown(length + rom.size());
        std::memcpy(grown.data(), rom.data(), rom.size());
        for (std::size_t have = rom.size(); have < length; have *= 2) {
            std::memcpy(grown.data() + have, grown.data(), std::min(have, grown.size() - have));
        }
        grown.resize(length);
        rom.swap(grown);
    }

    // Small buffers and short reads walk the block logic's edges.
    static constexpr std::size_t buffers[] = {1, 2, 3, 7, 64, 4096, 131072, 1 << 20};
    static constexpr std::size_t chunks[] = {1, 5, 4096, vostrel::memory_source::never};
    std::size_t buffer = buffers[shape % 8];
    std::size_t chunk = chunks[(shape >> 3) % 4];
    if (rom.size() > 100000) {
        // Keeps megabyte ROMs quick.
        buffer = std::max<std::size_t>(buffer, 4096);
        chunk = std::max<std::size_t>(chunk, 4096);
    }

    vostrel::memory_source template_source(t, chunk);
    vostrel::memory_source rom_source(rom, chunk);
    recording_sink sink;
    vostrel::input_byte_stream template_in(template_source, buffer);
    vostrel::input_byte_stream rom_in(rom_source, buffer);
    // Every output holds at least the half-megabyte ROM area, so a tiny
    // output buffer would only make each run slow.
    static constexpr std::size_t out_buffers[] = {61, 4096, 131072};
    vostrel::output_byte_stream out(sink, out_buffers[(shape >> 5) % 3]);
    const vostrel::assembly_result result = vostrel::assemble_dol(template_in, rom_in, out);

    check_against_model(t, rom, result, sink, rom_source.position());
    check_template_check(t, result);
    return 0;
}
