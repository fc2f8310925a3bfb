#include "dol/archive.hpp"

#include <array>
#include <cstring>

namespace vostrel {

rom_form form_of(const unsigned char* data, std::size_t size) {
    struct signature {
        const char* bytes;
        std::size_t size;
        rom_form form;
    };
    static constexpr signature signatures[] = {
        {"PK\x03\x04", 4, rom_form::zip},
        {"PK\x05\x06", 4, rom_form::zip},  // an archive with no entries
        // The first part of an archive split over several files, or one
        // that was meant to be split and fitted in one.
        {"PK\x07\x08", 4, rom_form::zip},
        {"PK00", 4, rom_form::zip},
        // The magic and deflate, the only method gzip has: a ROM may well
        // start with 1F 8B, and one that goes on otherwise is a ROM.
        {"\x1F\x8B\x08", 3, rom_form::gzip},
        {"7z\xBC\xAF\x27\x1C", 6, rom_form::seven_zip_or_rar},
        {"Rar!\x1A\x07", 6, rom_form::seven_zip_or_rar},  // RAR 4 and 5
        // The magic and version 2, which macOS writes: a ROM may start with
        // the magic alone.
        {"\x00\x05\x16\x07\x00\x02\x00\x00", 8, rom_form::apple_double},
    };
    for (const signature& s : signatures) {
        if (size >= s.size && std::memcmp(data, s.bytes, s.size) == 0) {
            return s.form;
        }
    }
    return rom_form::bare;
}

bool archive_rom::finish(const volatile std::sig_atomic_t* stop) {
    std::array<unsigned char, 16384> scratch{};
    for (;;) {
        if (stop != nullptr && *stop != 0) {
            return false;
        }
        const read_result got = read_some(scratch.data(), scratch.size());
        if (got.status == read_status::end) {
            return true;
        }
        if (got.status == read_status::failed) {
            return false;
        }
    }
}

}  // namespace vostrel
