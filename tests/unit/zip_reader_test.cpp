#include "dol/zip_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vostrel {
namespace {

using bytes = std::vector<unsigned char>;

// A file of `size` bytes, zero but for the pieces put into it: an archive
// past 4 GiB without the memory or the disk.
class sparse_file final : public random_access_source {
public:
    explicit sparse_file(std::uint64_t size) : size_(size) {}

    std::uint64_t size() const { return size_; }
    void put(std::uint64_t offset, const bytes& piece) { pieces_[offset] = piece; }

    read_result read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) override {
        if (offset >= size_) {
            return {read_status::end, 0};
        }
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        std::fill_n(buffer, count, 0);
        for (const auto& [at, piece] : pieces_) {
            const std::uint64_t from = std::max(at, offset);
            const std::uint64_t to = std::min(at + piece.size(), offset + count);
            if (from < to) {
                std::copy(piece.begin() + static_cast<std::ptrdiff_t>(from - at),
                          piece.begin() + static_cast<std::ptrdiff_t>(to - at),
                          buffer + (from - offset));
            }
        }
        return {read_status::ok, count};
    }

private:
    std::uint64_t size_;
    std::map<std::uint64_t, bytes> pieces_;
};

void append(bytes& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

void append(bytes& out, const bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

constexpr std::uint32_t largest_32 = 0xFFFFFFFF;

// Where the fields at their largest stand in one entry's archive, and
// whether ZIP64's own records are there to hold their values.
struct layout {
    // The central directory starts at offset 0xFFFFFFFF.
    bool directory_at_largest_offset = false;
    // A ZIP64 end record and its locator before the end record.
    bool zip64_end = false;
    // A deflated entry of 0xFFFFFFFF bytes, in both headers.
    bool entry_of_largest_size = false;
    // The central directory's entry carries a ZIP64 field.
    bool zip64_field = false;
};

// The ROM of an entry that is not the largest.
const bytes small_rom = {'R', 'O', 'M', '!'};

sparse_file zip_of(const layout& shape) {
    const bytes name = {'G', 'a', 'm', 'e', '.', 's', 'm', 's'};
    // The large entry's data: a stored deflate block of 65,535 zero bytes,
    // its header here and its bytes the file's zeros, all that is read of
    // it; the rest of its size is never asked for.
    const bytes data =
        shape.entry_of_largest_size ? bytes{0x00, 0xFF, 0xFF, 0x00, 0x00} : small_rom;
    const std::uint16_t method = shape.entry_of_largest_size ? 8 : 0;
    const std::uint32_t compressed =
        shape.entry_of_largest_size ? 5 + 0xFFFF : static_cast<std::uint32_t>(data.size());
    const std::uint32_t size =
        shape.entry_of_largest_size ? largest_32 : static_cast<std::uint32_t>(data.size());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));

    bytes local;
    append(local, 0x04034B50, 4);
    append(local, 20, 2);
    append(local, 0, 2);
    append(local, method, 2);
    append(local, 0, 4);  // time and date
    append(local, crc, 4);
    append(local, compressed, 4);
    append(local, size, 4);
    append(local, name.size(), 2);
    append(local, 0, 2);
    append(local, name);

    bytes extra;
    if (shape.zip64_field) {
        append(extra, 0x0001, 2);
        append(extra, 8, 2);
        append(extra, size, 8);
    }
    bytes central;
    append(central, 0x02014B50, 4);
    append(central, 20, 2);
    append(central, 20, 2);
    append(central, 0, 2);
    append(central, method, 2);
    append(central, 0, 4);
    append(central, crc, 4);
    append(central, compressed, 4);
    append(central, size, 4);
    append(central, name.size(), 2);
    append(central, extra.size(), 2);
    append(central, 0, 2);  // comment
    append(central, 0, 2);  // disk
    append(central, 0, 2);  // internal attributes
    append(central, 0, 4);  // external attributes
    append(central, 0, 4);  // the local header's offset
    append(central, name);
    append(central, extra);

    const std::uint64_t directory =
        shape.directory_at_largest_offset ? largest_32 : local.size() + compressed;
    bytes tail = central;
    if (shape.zip64_end) {
        const std::uint64_t record = directory + central.size();
        append(tail, 0x06064B50, 4);
        append(tail, 44, 8);
        append(tail, 45, 2);
        append(tail, 45, 2);
        append(tail, 0, 4);
        append(tail, 0, 4);
        append(tail, 1, 8);
        append(tail, 1, 8);
        append(tail, central.size(), 8);
        append(tail, directory, 8);
        append(tail, 0x07064B50, 4);
        append(tail, 0, 4);
        append(tail, record, 8);
        append(tail, 1, 4);
    }
    append(tail, 0x06054B50, 4);
    append(tail, 0, 2);
    append(tail, 0, 2);
    append(tail, 1, 2);
    append(tail, 1, 2);
    append(tail, central.size(), 4);
    append(tail, directory, 4);
    append(tail, 0, 2);

    sparse_file file(directory + tail.size());
    file.put(0, local);
    file.put(local.size(), data);
    file.put(directory, tail);
    return file;
}

// A 32-bit field at its largest is a value like any other, unless ZIP64's
// record of the value is there: then the archive needs ZIP64, which is not
// read.
TEST(ZipReader, TakesFieldsAtTheirLargestAsValuesWithoutZip64sRecords) {
    struct {
        const char* name;
        layout shape;
        archive_fault fault;
    } const cases[] = {
        {"DirectoryAtTheLargestOffset", {true, false, false, false}, archive_fault::none},
        {"DirectoryAtTheLargestOffsetWithAZip64End",
         {true, true, false, false},
         archive_fault::unsupported},
        {"EntryOfTheLargestSize", {false, false, true, false}, archive_fault::none},
        {"EntryOfTheLargestSizeWithAZip64Field",
         {false, false, true, true},
         archive_fault::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sparse_file file = zip_of(c.shape);
        const opened_zip opened = open_zip_rom(file, file.size());
        EXPECT_EQ(opened.fault, c.fault);
        if (c.fault != archive_fault::none || opened.rom == nullptr) {
            EXPECT_EQ(opened.rom == nullptr, c.fault != archive_fault::none);
            continue;
        }
        archive_rom& rom = *opened.rom;
        const bool large = c.shape.entry_of_largest_size;
        EXPECT_EQ(rom.size(), large ? largest_32 : small_rom.size());
        // The data is found where the headers put it: the large entry's
        // first bytes inflate, the small one is whole and its CRC-32 holds.
        bytes got(64);
        const read_result first = rom.read_some(got.data(), got.size());
        EXPECT_EQ(first.status, read_status::ok);
        got.resize(first.count);
        if (large) {
            EXPECT_EQ(got, bytes(64, 0));
        } else {
            EXPECT_EQ(got, small_rom);
            EXPECT_TRUE(rom.finish());
        }
    }
}

}  // namespace
}  // namespace vostrel
