#pragma once

// ROMs come as they are kept: bare, or one to a ZIP or gzip file, as most
// sets ship them. This tells the forms apart by their first bytes, and
// reads the ROM out of the archives it can read, checking every byte
// against what the archive says of it.

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dol/byte_stream.hpp"

namespace vostrel {

enum class rom_form {
    bare,
    zip,
    gzip,
    // Neither can be read here, and a DOL of their bytes is of no use.
    seven_zip_or_rar,
    // The metadata file ("._Name.sms") that macOS leaves beside every file
    // it copies onto a card.
    apple_double,
};

// How many of a file's first bytes `form_of` looks at, at most.
inline constexpr std::size_t form_signature_size = 8;

// The form of a file that starts with `data`: bare when nothing else fits.
rom_form form_of(const unsigned char* data, std::size_t size);

// Whether `name` ends in `end` (lower case), its letters in either case.
template <typename Char>
bool ends_with_ignoring_case(std::basic_string_view<Char> name, std::string_view end) {
    if (name.size() < end.size()) {
        return false;
    }
    const auto lower = [](Char c) { return c >= 'A' && c <= 'Z' ? Char(c - 'A' + 'a') : c; };
    return std::equal(end.begin(), end.end(), name.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [&](char e, Char c) { return lower(c) == Char(e); });
}

// Whether `name` ends as a ROM's does: .sms (Master System), .gg (Game
// Gear) or .sg (SG-1000), in any case.
template <typename Char>
bool named_as_rom(std::basic_string_view<Char> name) {
    return ends_with_ignoring_case(name, ".sms") || ends_with_ignoring_case(name, ".gg") ||
           ends_with_ignoring_case(name, ".sg");
}

// Why the ROM in an archive can not be read.
enum class archive_fault {
    none,
    // No file entry, or several and not exactly one named as a ROM.
    no_single_rom,
    // Encrypted, split, ZIP64, or packed in a way other than stored or
    // deflate.
    unsupported,
    // Headers that do not add up, data that does not inflate, or bytes
    // that do not match the archive's length or CRC-32.
    damaged,
    // The archive's file could not be read: the system's error says why.
    read_failed,
};

// The ROM inside an archive. It reports the end of its data only once the
// bytes have matched the archive's length and CRC-32; until then, and after
// a mismatch, it reports a failed read, and `fault()` says why. A caller
// that stops early (a ROM cut at the ROM area's end) calls `finish` to have
// the rest checked.
class archive_rom : public byte_source {
public:
    archive_fault fault() const { return fault_; }
    // The ROM's size, when the archive says it before the data.
    virtual std::optional<std::uint64_t> size() const = 0;
    // Reads the bytes not yet taken, checking them as every read does.
    // True when every byte of the ROM was sound. `stop`, when given, is
    // polled between blocks, as the assembly polls it: a raised flag ends
    // the reading, with false.
    bool finish(const volatile std::sig_atomic_t* stop = nullptr);

protected:
    // Records a fault and returns the failed read that reports it.
    read_result fail(archive_fault fault) {
        fault_ = fault;
        return {read_status::failed, 0};
    }

    archive_fault fault_ = archive_fault::none;
};

}  // namespace vostrel
