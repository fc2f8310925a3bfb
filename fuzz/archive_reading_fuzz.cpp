// libFuzzer target: reads its input as a ZIP file and as a gzip file, the
// way the tool reads a ROM that comes in one, and checks what comes out
// against models of the two formats written out here on their own.
//
// Input: byte 0 picks the shape of the sources and whether the second
// pass's fails (or, for ZIP, shrinks), bytes 1-4 the sizes of the reads
// (used in turn), byte 5 how many reads the second pass makes before it
// calls `finish`, bytes 6-7 (little-endian) where its source fails; the
// rest is the archive.
//
// Each format is read twice: once to its end in pieces, from a source that
// never fails, and once stopped early by `finish`, from a source that may.
// The two must agree unless the second one's source failed, and then the
// fault must say so. What the first pass accepts must be what the model
// finds in the bytes.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dol/archive.hpp"
#include "dol/byte_stream.hpp"
#include "dol/gzip_reader.hpp"
#include "dol/zip_reader.hpp"
#include "tests/support/memory_stream.hpp"

namespace {

using bytes = std::vector<unsigned char>;
using vostrel::archive_fault;
using vostrel::archive_rom;
using vostrel::read_result;
using vostrel::read_status;
using vostrel::rom_form;

constexpr std::size_t header_size = 8;
constexpr std::size_t never = vostrel::memory_source::never;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::uint16_t u16(const bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(const bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) |
           (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

std::uint32_t crc_of(const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), data, static_cast<z_size_t>(size)));
}

// The sizes of the reads, from four bytes of the input: 1 to 240 bytes,
// or a power of two from 256 bytes to 8 MiB.
class read_sizes {
public:
    explicit read_sizes(const unsigned char* codes) { std::copy_n(codes, 4, codes_.begin()); }

    std::size_t next(std::size_t delivered) {
        const unsigned char code = codes_[turn_++ % 4];
        std::size_t size = code < 0xF0 ? std::size_t{code} + 1U : std::size_t{256} << (code - 0xF0);
        // Inflated data can be a thousand times its input: byte-sized reads
        // of megabytes would make each run slow, and the edges they find
        // are at the start and the end of the data.
        if (delivered > 65536) {
            size = std::max<std::size_t>(size, 4096);
        }
        return size;
    }

    static constexpr std::size_t largest = std::size_t{256} << 15;

private:
    std::array<unsigned char, 4> codes_{};
    std::size_t turn_ = 0;
};

// Where every read lands: a piece at the very end of a heap block, so that
// a byte written past the size asked for is caught by AddressSanitizer.
unsigned char* room_for(std::size_t size) {
    static bytes block(read_sizes::largest);
    return block.data() + block.size() - size;
}

// A file in memory that the ZIP reader reads at offsets. It delivers at
// most `chunk` bytes a read, as a slow device may, and at its `failing`th
// read it either fails that read only, as a passing error does (the reader
// must not carry on after it as if nothing had happened), or ends there
// and at every later read, as a file cut short under the reader does. (It
// counts reads, not offsets: a small file's end is read whole to find the
// directory, so a failing offset would only ever fail that first read.)
class memory_file final : public vostrel::random_access_source {
public:
    memory_file(const bytes& data, std::size_t chunk, std::size_t failing, bool shrinks)
        : data_(data), chunk_(chunk), failing_(failing), shrinks_(shrinks) {}

    read_result read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) override {
        check(size > 0);
        // The reader checks every offset and size it takes from a header
        // against the file's size before it reads there: a file that does
        // not change is never read past its end.
        check(offset < data_.size() && size <= data_.size() - offset);
        if (reads_++ == failing_ || (shrinks_ && troubled_)) {
            troubled_ = true;
            return {shrinks_ ? read_status::end : read_status::failed, 0};
        }
        const std::size_t count = std::min(size, chunk_);
        std::memcpy(buffer, data_.data() + offset, count);
        return {read_status::ok, count};
    }

    std::size_t reads() const { return reads_; }
    // The fault the reader must end with, once the file failed or shrank.
    std::optional<archive_fault> fault_caused() const {
        if (!troubled_) {
            return std::nullopt;
        }
        return shrinks_ ? archive_fault::damaged : archive_fault::read_failed;
    }

private:
    const bytes& data_;
    std::size_t chunk_;
    std::size_t failing_;
    bool shrinks_;
    std::size_t reads_ = 0;
    bool troubled_ = false;
};

// What one pass over an archive's ROM came to.
struct pass {
    bool opened = false;
    bool accepted = false;  // read to its end, every byte sound
    archive_fault fault = archive_fault::none;
    bytes delivered;  // before `finish`, when the pass stopped early
};

// Reads `rom` in pieces, to its end or its first failure, or calls `finish`
// after `stop_after` reads; then checks that the ROM stays where it ended.
void read_out(archive_rom& rom, read_sizes sizes, std::size_t stop_after, std::size_t bound,
              pass& result) {
    result.opened = true;
    for (std::size_t reads = 0;; ++reads) {
        if (reads == stop_after) {
            result.accepted = rom.finish();
            check(result.accepted == (rom.fault() == archive_fault::none));
            break;
        }
        const std::size_t size = sizes.next(result.delivered.size());
        unsigned char* buffer = room_for(size);
        const read_result got = rom.read_some(buffer, size);
        if (got.status == read_status::failed) {
            check(rom.fault() != archive_fault::none);
            break;
        }
        check(rom.fault() == archive_fault::none);
        if (got.status == read_status::end) {
            result.accepted = true;
            break;
        }
        check(got.count >= 1 && got.count <= size);
        result.delivered.insert(result.delivered.end(), buffer, buffer + got.count);
        check(result.delivered.size() <= bound);
    }
    result.fault = rom.fault();
    // After the end every read ends; after a fault every read fails, with
    // the same fault.
    for (int i = 0; i < 2; ++i) {
        const std::size_t size = sizes.next(0);
        const read_result got = rom.read_some(room_for(size), size);
        check(got.status == (result.accepted ? read_status::end : read_status::failed));
        check(rom.fault() == result.fault);
    }
    check(rom.finish() == result.accepted);
}

// The second pass against the first: the same, but for the bytes `finish`
// read, unless its source failed or shrank, in which case it failed with
// the fault that `caused` says. Either way the bytes they both delivered
// are the same. (Damaged data that the first pass had whole may fail in a
// read that would have delivered bytes the second pass, cut short, got.)
void compare(const pass& first, const pass& second, std::optional<archive_fault> caused) {
    check(first.fault != archive_fault::read_failed);
    const std::size_t both = std::min(first.delivered.size(), second.delivered.size());
    check(std::equal(first.delivered.begin(),
                     first.delivered.begin() + static_cast<std::ptrdiff_t>(both),
                     second.delivered.begin()));
    if (caused) {
        check(!second.accepted && second.fault == *caused);
        check(!first.accepted || second.delivered.size() <= first.delivered.size());
        return;
    }
    check(second.opened == first.opened && second.accepted == first.accepted &&
          second.fault == first.fault && second.delivered.size() <= first.delivered.size());
}

// Raw deflate data inflated in one go, with room for one byte more than
// `most`: the bytes, when the data ends there and nothing is missing.
std::optional<bytes> inflate_raw(const unsigned char* data, std::size_t size, std::size_t most,
                                 std::size_t* used = nullptr) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        std::abort();
    }
    bytes out(most + 1);
    stream.next_in = data;
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    if (used != nullptr) {
        *used = size - stream.avail_in;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

// The most that deflate data can inflate to: a little over 1032 bytes for
// each byte of input.
std::size_t inflated_bound(std::size_t size) {
    return size * 1040 + 64;
}

// Whether `name` ends in `end` (in lower case), whatever the case of its
// letters.
bool ends_in(std::string_view name, std::string_view end) {
    if (name.size() < end.size()) {
        return false;
    }
    for (std::size_t i = 0; i < end.size(); ++i) {
        const char c = name[name.size() - end.size() + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != end[i]) {
            return false;
        }
    }
    return true;
}

// The ZIP entry the tool takes the ROM from, found the way the format lays
// it out: the end record is the last one whose comment fits in the file;
// of the entries in its directory, folders, __MACOSX/ and "._" files do
// not count, and of the rest the only one, or the only one named as a ROM.
struct zip_entry_model {
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressed;
    std::uint32_t size;
    std::uint32_t local_offset;
};

std::optional<zip_entry_model> zip_model(const bytes& zip) {
    if (zip.size() < 22) {
        return std::nullopt;
    }
    std::optional<std::size_t> record;
    for (std::size_t at = zip.size() - 22 + 1; at-- > 0;) {
        if (u32(zip, at) == 0x06054B50 && at + 22 + u16(zip, at + 20) <= zip.size()) {
            record = at;
            break;
        }
    }
    if (!record) {
        return std::nullopt;
    }
    const std::size_t entries = u16(zip, *record + 10);
    std::size_t at = u32(zip, *record + 16);
    std::optional<zip_entry_model> only_file;
    std::optional<zip_entry_model> only_rom;
    std::size_t files = 0;
    std::size_t roms = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        if (at > zip.size() || zip.size() - at < 46 || u32(zip, at) != 0x02014B50) {
            return std::nullopt;
        }
        const std::size_t name_size = u16(zip, at + 28);
        if (zip.size() - at - 46 < name_size) {
            return std::nullopt;
        }
        const std::string_view name(reinterpret_cast<const char*>(zip.data() + at + 46), name_size);
        const zip_entry_model entry{u16(zip, at + 10), u32(zip, at + 16), u32(zip, at + 20),
                                    u32(zip, at + 24), u32(zip, at + 42)};
        at += 46 + name_size + u16(zip, at + 30) + u16(zip, at + 32);
        const std::string_view file_name = name.substr(name.rfind('/') + 1);
        if (name.empty() || name.back() == '/' || name.rfind("__MACOSX/", 0) == 0 ||
            file_name.rfind("._", 0) == 0) {
            continue;
        }
        if (files++ == 0) {
            only_file = entry;
        }
        const bool named_as_rom =
            ends_in(name, ".sms") || ends_in(name, ".gg") || ends_in(name, ".sg");
        if (named_as_rom && roms++ == 0) {
            only_rom = entry;
        }
    }
    if (files == 1) {
        return only_file;
    }
    return roms == 1 ? only_rom : std::nullopt;
}

// The bytes of the entry, taken from the archive by the model.
std::optional<bytes> zip_entry_bytes(const bytes& zip, const zip_entry_model& entry) {
    const std::size_t local = entry.local_offset;
    if (local > zip.size() || zip.size() - local < 30 || u32(zip, local) != 0x04034B50) {
        return std::nullopt;
    }
    const std::size_t data = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
    if (data > zip.size() || zip.size() - data < entry.compressed) {
        return std::nullopt;
    }
    const unsigned char* start = zip.data() + data;
    if (entry.method == 0) {
        return bytes(start, start + entry.compressed);
    }
    if (entry.compressed == 0 && entry.size == 0) {
        return bytes();
    }
    return inflate_raw(start, entry.compressed,
                       std::min<std::size_t>(entry.size, inflated_bound(zip.size())));
}

void check_zip(const bytes& zip, const pass& first) {
    if (!first.accepted) {
        return;
    }
    const std::optional<zip_entry_model> entry = zip_model(zip);
    check(entry.has_value());
    const std::optional<bytes> expected = zip_entry_bytes(zip, *entry);
    check(expected.has_value() && *expected == first.delivered);
    check(first.delivered.size() == entry->size &&
          crc_of(first.delivered.data(), first.delivered.size()) == entry->crc);
    // A ZIP file whose first entry starts it is told by its first bytes.
    if (entry->local_offset == 0) {
        check(vostrel::form_of(zip.data(), zip.size()) == rom_form::zip);
    }
}

// `fail_code`, when there is one, picks the read where the second pass's
// file fails or, when `shape` says so, shrinks, among those the first pass
// made.
void read_zip(const bytes& zip, unsigned char shape, const unsigned char* codes,
              std::size_t stop_after, std::optional<std::size_t> fail_code) {
    static constexpr std::size_t chunks[] = {never, 1, 3, 4096};
    const std::size_t chunk = chunks[shape % 4];
    const std::size_t bound = inflated_bound(zip.size());
    pass first;
    pass second;
    std::size_t reads = 0;
    {
        memory_file file(zip, chunk, never, false);
        vostrel::opened_zip opened = vostrel::open_zip_rom(file, zip.size());
        check((opened.rom == nullptr) == (opened.fault != archive_fault::none));
        first.fault = opened.fault;
        if (opened.rom) {
            const std::optional<std::uint64_t> size = opened.rom->size();
            check(size.has_value() && *size <= std::numeric_limits<std::uint32_t>::max());
            read_out(*opened.rom, read_sizes(codes), never, bound, first);
            if (first.accepted) {
                check(first.delivered.size() == *size);
            }
        }
        reads = file.reads();
    }
    memory_file file(zip, chunk, fail_code ? *fail_code % (reads + 1) : never, (shape & 0x20) != 0);
    vostrel::opened_zip opened = vostrel::open_zip_rom(file, zip.size());
    check((opened.rom == nullptr) == (opened.fault != archive_fault::none));
    second.fault = opened.fault;
    if (opened.rom) {
        read_out(*opened.rom, read_sizes(codes), stop_after, bound, second);
    }
    compare(first, second, file.fault_caused());
    check_zip(zip, first);
}

// gzip data as the format lays it out: one member or more, back to back to
// the end or to zero bytes that run to the end, each a header, deflate
// data, and a trailer with the CRC-32 and the length (mod 2^32) of what
// that member inflates to.
std::optional<bytes> gzip_model(const bytes& gz) {
    bytes all;
    std::size_t at = 0;
    do {
        const std::size_t start = at;
        if (gz.size() - at < 10 || gz[at] != 0x1F || gz[at + 1] != 0x8B || gz[at + 2] != 8 ||
            (gz[at + 3] & 0xE0) != 0) {
            return std::nullopt;
        }
        const unsigned char flags = gz[at + 3];
        at += 10;
        if ((flags & 0x04) != 0) {  // FEXTRA
            if (gz.size() - at < 2 || gz.size() - at - 2 < u16(gz, at)) {
                return std::nullopt;
            }
            at += 2 + std::size_t{u16(gz, at)};
        }
        for (const int text : {0x08, 0x10}) {  // FNAME, FCOMMENT
            if ((flags & text) != 0) {
                const auto nul =
                    std::find(gz.begin() + static_cast<std::ptrdiff_t>(at), gz.end(), 0);
                if (nul == gz.end()) {
                    return std::nullopt;
                }
                at = static_cast<std::size_t>(nul - gz.begin()) + 1;
            }
        }
        if ((flags & 0x02) != 0) {  // FHCRC: the low half of the header's CRC-32
            if (gz.size() - at < 2 ||
                u16(gz, at) != (crc_of(gz.data() + start, at - start) & 0xFFFF)) {
                return std::nullopt;
            }
            at += 2;
        }
        std::size_t used = 0;
        const std::optional<bytes> member =
            inflate_raw(gz.data() + at, gz.size() - at, inflated_bound(gz.size()), &used);
        if (!member) {
            return std::nullopt;
        }
        at += used;
        if (gz.size() - at < 8 || u32(gz, at) != crc_of(member->data(), member->size()) ||
            u32(gz, at + 4) != static_cast<std::uint32_t>(member->size())) {
            return std::nullopt;
        }
        at += 8;
        all.insert(all.end(), member->begin(), member->end());
        // Zero bytes that pad the file to a block end it, and only they do.
        if (at < gz.size() && gz[at] == 0) {
            if (std::any_of(gz.begin() + static_cast<std::ptrdiff_t>(at), gz.end(),
                            [](unsigned char byte) { return byte != 0; })) {
                return std::nullopt;
            }
            at = gz.size();
        }
    } while (at < gz.size());
    return all;
}

// `fail_code`, when there is one, picks the offset where the second pass's
// source fails.
void read_gzip(const bytes& gz, unsigned char shape, const unsigned char* codes,
               std::size_t stop_after, std::optional<std::size_t> fail_code) {
    static constexpr std::size_t chunks[] = {never, 1, 3, 4096};
    static constexpr std::size_t buffers[] = {vostrel::input_buffer_size, 1, 7, 65536};
    const std::size_t chunk = chunks[shape % 4];
    const std::size_t buffer = buffers[(shape >> 2) % 4];
    const std::size_t bound = inflated_bound(gz.size());
    pass first;
    pass second;
    {
        vostrel::memory_source source(gz, chunk);
        vostrel::input_byte_stream compressed(source, buffer);
        const std::unique_ptr<archive_rom> rom = vostrel::open_gzip_rom(compressed);
        check(rom != nullptr && !rom->size().has_value());
        read_out(*rom, read_sizes(codes), never, bound, first);
    }
    volatile std::sig_atomic_t source_failed = 0;
    vostrel::memory_source source(gz, chunk, fail_code ? *fail_code % (gz.size() + 1) : never);
    source.raise_on_failure(&source_failed);
    vostrel::input_byte_stream compressed(source, buffer);
    const std::unique_ptr<archive_rom> rom = vostrel::open_gzip_rom(compressed);
    read_out(*rom, read_sizes(codes), stop_after, bound, second);
    compare(first, second,
            source_failed != 0 ? std::optional(archive_fault::read_failed) : std::nullopt);

    // The reader accepts exactly what the model does, and delivers the same.
    const std::optional<bytes> expected = gzip_model(gz);
    check(first.accepted == expected.has_value());
    if (expected) {
        check(*expected == first.delivered);
        check(vostrel::form_of(gz.data(), gz.size()) == rom_form::gzip);
    } else {
        check(first.fault == archive_fault::damaged);
    }
}

// The form is told by the first bytes alone, and only by the
// signatures of the forms it names.
void check_form(const bytes& data) {
    const std::size_t seen = std::min(data.size(), vostrel::form_signature_size);
    // Exactly the bytes it may look at, so that a look past them is caught.
    const bytes first(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(seen));
    const rom_form form = vostrel::form_of(first.data(), first.size());
    check(form == vostrel::form_of(data.data(), data.size()));
    const auto starts = [&](std::string_view s) {
        return data.size() >= s.size() && std::memcmp(data.data(), s.data(), s.size()) == 0;
    };
    check(form != rom_form::zip || starts("PK"));
    check(form != rom_form::gzip || starts("\x1F\x8B\x08"));
    // The magic, then version 2.
    check(form != rom_form::apple_double ||
          starts(std::string_view("\x00\x05\x16\x07\x00\x02\x00\x00", 8)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_size) {
        return 0;
    }
    const unsigned char shape = data[0];
    const unsigned char* codes = data + 1;
    const std::size_t stop_after = data[5];
    const bytes archive(data + header_size, data + size);
    // Without that bit the second pass's source never fails, so that its
    // finish is tried on sound archives as well.
    std::optional<std::size_t> fail_code;
    if ((shape & 0x10) != 0) {
        fail_code = data[6] | (std::size_t{data[7]} << 8);
    }

    check_form(archive);
    read_zip(archive, shape, codes, stop_after, fail_code);
    read_gzip(archive, shape, codes, stop_after, fail_code);
    return 0;
}
