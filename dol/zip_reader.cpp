#include "dol/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "dol/inflater.hpp"

namespace vostrel {
namespace {

constexpr std::uint32_t local_signature = 0x04034B50;
constexpr std::uint32_t central_signature = 0x02014B50;
constexpr std::uint32_t end_signature = 0x06054B50;
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;
// What the first part of a split archive starts with ("PK\7\8"), and one
// made to be split that fitted in one part ("PK00").
constexpr std::uint32_t split_signature = 0x08074B50;
constexpr std::uint32_t single_split_signature = 0x30304B50;
constexpr std::size_t local_size = 30;
constexpr std::size_t central_size = 46;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t longest_comment = 0xFFFF;

// What ZIP64 puts in a 16- or 32-bit field whose value lives elsewhere.
constexpr std::uint16_t in_zip64_16 = 0xFFFF;
constexpr std::uint32_t in_zip64_32 = 0xFFFFFFFF;

// General purpose flags.
constexpr std::uint16_t flag_encrypted = 1U << 0;
constexpr std::uint16_t flag_sizes_after_data = 1U << 3;
constexpr std::uint16_t flag_strong_encryption = 1U << 6;
constexpr std::uint16_t flag_directory_encrypted = 1U << 13;

constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;

std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `size` bytes at `offset`. The caller has checked that they
// lie inside the file, so a file that ends sooner changed under the reader:
// its headers no longer add up.
archive_fault read_exactly(random_access_source& file, std::uint64_t offset, unsigned char* buffer,
                           std::size_t size) {
    while (size > 0) {
        const read_result got = file.read_at(offset, buffer, size);
        if (got.status == read_status::failed) {
            return archive_fault::read_failed;
        }
        if (got.status == read_status::end) {
            return archive_fault::damaged;
        }
        offset += got.count;
        buffer += got.count;
        size -= got.count;
    }
    return archive_fault::none;
}

// "._Game.sms", in any folder: the metadata macOS writes beside a file
// where the file system has no room for it, zipped with the rest.
bool is_apple_double_name(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return name.substr(slash == std::string_view::npos ? 0 : slash + 1, 2) == "._";
}

// Where the ZIP64 field lies among an entry's extra fields: the offset
// of its data in `fields`, and its length.
struct field_place {
    std::size_t at = 0;
    std::size_t length = 0;
};

std::optional<field_place> zip64_field_in(const std::vector<unsigned char>& fields) {
    constexpr std::uint16_t zip64_field = 0x0001;
    for (std::size_t at = 0; fields.size() - at >= 4;) {
        const std::size_t length = u16(fields.data() + at + 2);
        if (fields.size() - at - 4 < length) {
            break;
        }
        if (u16(fields.data() + at) == zip64_field) {
            return field_place{at + 4, length};
        }
        at += 4 + length;
    }
    return std::nullopt;
}

// What the central directory says of an entry.
struct entry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint16_t disk = 0;
    std::uint32_t local_offset = 0;
    // A size or the offset is at its largest and the entry has a ZIP64
    // field to hold its value; without that field the largest value is the
    // value itself.
    bool in_zip64 = false;
};

// The end of central directory record: where the directory is, and how
// many entries it holds.
struct directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint16_t entries = 0;
};

struct found_directory {
    directory where;
    archive_fault fault = archive_fault::none;
};

// The record is the last thing in the file but for its comment, which may
// be up to 64 KiB and hold anything, the record's signature too: the last
// signature whose comment fits is the record.
found_directory find_directory(random_access_source& file, std::uint64_t file_size) {
    found_directory found;
    if (file_size < end_size) {
        found.fault = archive_fault::damaged;
        return found;
    }
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, end_size + longest_comment));
    const std::uint64_t tail_start = file_size - tail_size;
    std::vector<unsigned char> tail(tail_size);
    found.fault = read_exactly(file, tail_start, tail.data(), tail.size());
    if (found.fault != archive_fault::none) {
        return found;
    }
    for (std::size_t at = tail_size - end_size + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (u32(record) != end_signature || at + end_size + u16(record + 20) > tail_size) {
            continue;
        }
        const std::uint16_t this_disk = u16(record + 4);
        const std::uint16_t directory_disk = u16(record + 6);
        const std::uint16_t entries_here = u16(record + 8);
        const std::uint16_t entries = u16(record + 10);
        const std::uint32_t size = u32(record + 12);
        const std::uint32_t offset = u32(record + 16);
        const std::uint64_t record_offset = tail_start + at;
        // The directory ends where this record starts, or where the ZIP64
        // end record does, which zip writes after it has packed from a
        // pipe. Such an archive needs no ZIP64 while the fields here hold
        // their values.
        std::uint64_t directory_end = record_offset;
        bool split = this_disk != 0 || directory_disk != 0 || entries_here != entries;
        const bool zip64_end =
            at >= zip64_locator_size && u32(record - zip64_locator_size) == zip64_locator_signature;
        if (zip64_end) {
            const unsigned char* locator = record - zip64_locator_size;
            directory_end =
                std::uint64_t{u32(locator + 8)} | (std::uint64_t{u32(locator + 12)} << 32);
            split = split || u32(locator + 4) != 0 || u32(locator + 16) != 1;
            if (record_offset < zip64_locator_size + zip64_end_size ||
                directory_end > record_offset - zip64_locator_size - zip64_end_size) {
                found.fault = archive_fault::damaged;
                return found;
            }
        }
        // A field at its largest says "in the ZIP64 end record" only when
        // there is one: without it, 65,535 entries are just that many.
        const bool zip64 = zip64_end && (entries == in_zip64_16 || entries_here == in_zip64_16 ||
                                         size == in_zip64_32 || offset == in_zip64_32);
        if (zip64 || split) {
            found.fault = archive_fault::unsupported;
        } else if (std::uint64_t{offset} + size != directory_end) {
            found.fault = archive_fault::damaged;
        }
        found.where = {offset, size, entries};
        return found;
    }
    // The first part of a split archive has no end record: that is in the
    // last part.
    std::array<unsigned char, 4> start{};
    found.fault = read_exactly(file, 0, start.data(), start.size());
    if (found.fault == archive_fault::none) {
        const std::uint32_t marker = u32(start.data());
        found.fault = marker == split_signature || marker == single_split_signature
                          ? archive_fault::unsupported
                          : archive_fault::damaged;
    }
    return found;
}

struct chosen_entry {
    entry rom;
    archive_fault fault = archive_fault::none;
};

// The entry that holds the ROM, read from the central directory one entry
// at a time: memory stays the same whatever the directory claims.
chosen_entry choose_entry(random_access_source& file, const directory& where) {
    chosen_entry chosen;
    std::uint64_t files = 0;
    std::uint64_t roms = 0;
    entry only_file;
    entry only_rom;
    std::array<unsigned char, central_size> header{};
    std::vector<unsigned char> name;
    std::vector<unsigned char> extra;
    std::uint64_t at = where.offset;
    const std::uint64_t end = where.offset + where.size;
    for (std::uint32_t i = 0; i < where.entries; ++i) {
        if (end - at < central_size) {
            chosen.fault = archive_fault::damaged;
            return chosen;
        }
        chosen.fault = read_exactly(file, at, header.data(), header.size());
        if (chosen.fault != archive_fault::none) {
            return chosen;
        }
        if (u32(header.data()) != central_signature) {
            chosen.fault = archive_fault::damaged;
            return chosen;
        }
        const std::size_t name_size = u16(header.data() + 28);
        const std::uint64_t entry_size =
            central_size + name_size + u16(header.data() + 30) + u16(header.data() + 32);
        if (end - at < entry_size) {
            chosen.fault = archive_fault::damaged;
            return chosen;
        }
        name.resize(name_size);
        chosen.fault = read_exactly(file, at + central_size, name.data(), name.size());
        if (chosen.fault != archive_fault::none) {
            return chosen;
        }
        const std::uint64_t extra_offset = at + central_size + name_size;
        at += entry_size;

        const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
        if (text.empty() || text.back() == '/' || text.substr(0, 9) == "__MACOSX/" ||
            is_apple_double_name(text)) {
            continue;
        }
        const unsigned char* h = header.data();
        entry e{u16(h + 8),  u16(h + 10), u32(h + 16), u32(h + 20),
                u32(h + 24), u16(h + 34), u32(h + 42)};
        if (e.compressed == in_zip64_32 || e.size == in_zip64_32 || e.local_offset == in_zip64_32) {
            extra.resize(u16(h + 30));
            chosen.fault = read_exactly(file, extra_offset, extra.data(), extra.size());
            if (chosen.fault != archive_fault::none) {
                return chosen;
            }
            e.in_zip64 = zip64_field_in(extra).has_value();
        }
        if (files++ == 0) {
            only_file = e;
        }
        if (named_as_rom(text) && roms++ == 0) {
            only_rom = e;
        }
    }
    if (at != end) {
        chosen.fault = archive_fault::damaged;
        return chosen;
    }
    if (files == 1) {
        chosen.rom = only_file;
    } else if (roms == 1) {
        chosen.rom = only_rom;
    } else {
        chosen.fault = archive_fault::no_single_rom;
    }
    return chosen;
}

// What an entry's form allows, from the central directory alone.
archive_fault form_of_entry(const entry& e) {
    if ((e.flags & (flag_encrypted | flag_strong_encryption | flag_directory_encrypted)) != 0 ||
        (e.method != method_stored && e.method != method_deflated) || e.in_zip64 || e.disk != 0) {
        return archive_fault::unsupported;
    }
    if (e.method == method_stored && e.compressed != e.size) {
        return archive_fault::damaged;
    }
    return archive_fault::none;
}

struct located_data {
    std::uint64_t offset = 0;
    archive_fault fault = archive_fault::none;
};

// The sizes in the ZIP64 field of a local header's `extra` bytes at
// `offset`, which are a ROM's only when they fit where ZIP64 was not used.
// Without a ZIP64 field the sizes stay as their own fields hold them.
archive_fault zip64_sizes(random_access_source& file, std::uint64_t offset, std::size_t extra,
                          std::uint64_t& compressed, std::uint64_t& size) {
    std::vector<unsigned char> fields(extra);
    const archive_fault fault = read_exactly(file, offset, fields.data(), fields.size());
    if (fault != archive_fault::none) {
        return fault;
    }
    const auto u64 = [](const unsigned char* p) {
        return std::uint64_t{u32(p)} | (std::uint64_t{u32(p + 4)} << 32);
    };
    const std::optional<field_place> field = zip64_field_in(fields);
    if (!field) {
        return archive_fault::none;
    }
    if (field->length < 16) {
        return archive_fault::damaged;
    }
    size = u64(fields.data() + field->at);
    compressed = u64(fields.data() + field->at + 8);
    return size > in_zip64_32 || compressed > in_zip64_32 ? archive_fault::unsupported
                                                          : archive_fault::none;
}

// Where the entry's data starts: after its local header, which must agree
// with the central directory and, with its data, lie before it.
located_data locate_data(random_access_source& file, const entry& e, std::uint64_t directory) {
    located_data located;
    std::array<unsigned char, local_size> header{};
    if (directory < local_size || e.local_offset > directory - local_size) {
        located.fault = archive_fault::damaged;
        return located;
    }
    located.fault = read_exactly(file, e.local_offset, header.data(), header.size());
    if (located.fault != archive_fault::none) {
        return located;
    }
    const unsigned char* h = header.data();
    const std::uint16_t flags = u16(h + 6);
    if (u32(h) != local_signature || u16(h + 8) != e.method ||
        (flags & flag_encrypted) != (e.flags & flag_encrypted)) {
        located.fault = archive_fault::damaged;
        return located;
    }
    const std::uint64_t extra_offset = std::uint64_t{e.local_offset} + local_size + u16(h + 26);
    located.offset = extra_offset + u16(h + 28);
    if (located.offset > directory || directory - located.offset < e.compressed) {
        located.fault = archive_fault::damaged;
        return located;
    }
    if ((flags & flag_sizes_after_data) == 0) {
        std::uint64_t compressed = u32(h + 18);
        std::uint64_t size = u32(h + 22);
        // zip writes these when it packs what it reads from a pipe, not
        // knowing the size yet: the sizes are then in the ZIP64 field.
        if (compressed == in_zip64_32 || size == in_zip64_32) {
            located.fault = zip64_sizes(file, extra_offset, u16(h + 28), compressed, size);
            if (located.fault != archive_fault::none) {
                return located;
            }
        }
        if (u32(h + 14) != e.crc || compressed != e.compressed || size != e.size) {
            located.fault = archive_fault::damaged;
        }
    }
    return located;
}

// An entry's bytes, stored or inflated, counted and summed as they are
// delivered.
class zip_entry final : public archive_rom {
public:
    // Some writers give an empty entry no deflate data at all: its data has
    // ended before it starts.
    zip_entry(random_access_source& file, const entry& e, std::uint64_t data)
        : file_(file),
          entry_(e),
          start_(data),
          next_(data),
          ended_(e.compressed == 0 && e.size == 0) {}

    std::optional<std::uint64_t> size() const override { return entry_.size; }

    read_result read_some(unsigned char* buffer, std::size_t size) override {
        if (fault_ != archive_fault::none) {
            return {read_status::failed, 0};
        }
        if (checked_) {
            return {read_status::end, 0};
        }
        const read_result got = entry_.method == method_stored ? read_stored(buffer, size)
                                                               : read_deflated(buffer, size);
        if (got.status == read_status::ok) {
            crc_ = crc32(crc_, buffer, static_cast<uInt>(got.count));
            delivered_ += got.count;
            return got;
        }
        if (got.status == read_status::failed) {
            return got;
        }
        if (crc_ != entry_.crc) {
            return fail(archive_fault::damaged);
        }
        checked_ = true;
        return got;
    }

private:
    // zlib counts in uInt; every read asks for no more than that.
    static constexpr std::size_t largest_read = std::numeric_limits<uInt>::max();

    std::uint64_t left() const { return entry_.size - delivered_; }

    read_result read_stored(unsigned char* buffer, std::size_t size) {
        if (left() == 0) {
            return {read_status::end, 0};
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>({size, left(), largest_read}));
        return read_data(buffer, wanted);
    }

    // Reads up to `size` of the entry's bytes as the file holds them. The
    // directory said they are there, so a file that ends sooner shrank.
    read_result read_data(unsigned char* buffer, std::size_t size) {
        const read_result got = file_.read_at(next_, buffer, size);
        if (got.status == read_status::failed) {
            return fail(archive_fault::read_failed);
        }
        if (got.status == read_status::end) {
            return fail(archive_fault::damaged);
        }
        next_ += got.count;
        return got;
    }

    read_result read_deflated(unsigned char* buffer, std::size_t size) {
        if (!inflater_.started()) {
            return fail(archive_fault::damaged);
        }
        // Every byte of the declared size has gone out: the data must end
        // here, without one byte more.
        if (left() == 0) {
            unsigned char extra = 0;
            const read_result more = inflate_into(&extra, 1);
            if (more.status == read_status::ok) {
                return fail(archive_fault::damaged);
            }
            return more;
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>({size, left(), largest_read}));
        const read_result got = inflate_into(buffer, wanted);
        if (got.status == read_status::end) {
            return fail(archive_fault::damaged);  // shorter than declared
        }
        return got;
    }

    // Inflates into `buffer` until some bytes come out or the data ends.
    read_result inflate_into(unsigned char* buffer, std::size_t size) {
        if (ended_) {
            return {read_status::end, 0};
        }
        z_stream& stream = inflater_.stream();
        stream.next_out = buffer;
        stream.avail_out = static_cast<uInt>(size);
        for (;;) {
            if (stream.avail_in == 0 && compressed_left() > 0) {
                const std::size_t wanted = static_cast<std::size_t>(
                    std::min<std::uint64_t>(input_.size(), compressed_left()));
                const read_result got = read_data(input_.data(), wanted);
                if (got.status != read_status::ok) {
                    return got;
                }
                stream.next_in = input_.data();
                stream.avail_in = static_cast<uInt>(got.count);
            }
            // Called with no input, it stops with Z_BUF_ERROR: the data
            // ends in the middle.
            const int status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = size - stream.avail_out;
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status != Z_OK) {
                return fail(archive_fault::damaged);
            }
            if (produced > 0) {
                return {read_status::ok, produced};
            }
            if (ended_) {
                return {read_status::end, 0};
            }
        }
    }

    // Compressed bytes not yet read from the file.
    std::uint64_t compressed_left() const { return start_ + entry_.compressed - next_; }

    random_access_source& file_;
    entry entry_;
    std::uint64_t start_;  // the file offset of the entry's data
    std::uint64_t next_;   // and of the next byte to read from it
    std::uint64_t delivered_ = 0;
    uLong crc_ = crc32(0, nullptr, 0);
    bool checked_ = false;
    inflater inflater_{-MAX_WBITS};
    bool ended_;
    std::array<unsigned char, 32768> input_{};
};

}  // namespace

opened_zip open_zip_rom(random_access_source& file, std::uint64_t file_size) {
    opened_zip opened;
    const found_directory found = find_directory(file, file_size);
    if (found.fault != archive_fault::none) {
        opened.fault = found.fault;
        return opened;
    }
    const chosen_entry chosen = choose_entry(file, found.where);
    opened.fault = chosen.fault != archive_fault::none ? chosen.fault : form_of_entry(chosen.rom);
    if (opened.fault != archive_fault::none) {
        return opened;
    }
    const located_data data = locate_data(file, chosen.rom, found.where.offset);
    opened.fault = data.fault;
    if (opened.fault == archive_fault::none) {
        opened.rom = std::make_unique<zip_entry>(file, chosen.rom, data.offset);
    }
    return opened;
}

}  // namespace vostrel
