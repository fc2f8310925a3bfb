#pragma once

// A ROM, open, with its first bytes looked at: the file itself, or the ROM
// inside it when it is a ZIP or gzip file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/result.hpp"
#include "dol/archive.hpp"
#include "dol/assemble_dol.hpp"
#include "dol/byte_stream.hpp"
#include "rules/content_kind.hpp"
#include "rules/rom_contents.hpp"
#include "system/input_file.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// What a ROM may be, by where its DOL's name comes from.
enum class rom_use {
    // The name is typed: standard input can't be the ROM as well.
    dialogue,
    // -o: a pipe serves, since the ROM is read once.
    single,
    // -d: a set's ROMs are files; a FIFO among them would stall the set.
    set,
};

struct rom_input {
    explicit rom_input(input_file opened)
        : file(std::move(opened)), sized(file, file.size()), raw(sized) {}
    rom_input(const rom_input&) = delete;
    rom_input& operator=(const rom_input&) = delete;
    ~rom_input() = default;

    // The bytes that go into the DOL.
    input_byte_stream& stream() { return contents.stream(raw); }
    // Their number, when it is known before they are read.
    std::optional<std::uint64_t> size() const {
        return contents.archive ? contents.archive->size() : sized.size();
    }
    // The file shrank or grew since it was opened, as its reads found or,
    // for one read whole then, as its size now says. Only what lies up to
    // the cut counts: the rest is never read.
    bool changed() const {
        return sized.changed() || (!contents.archive && sized.size() &&
                                   *sized.size() <= rom_area_max && file.size() != sized.size());
    }
    // The line of a ROM whose bytes could not be read, and what the system
    // said of it: nothing, when an archive is at fault rather than the file.
    failure read_failure() const;

    std::filesystem::path path;  // as it was given
    input_file file;
    sized_source sized;     // the file, held to its size when opened
    input_byte_stream raw;  // the file's bytes
    // What they hold: the ROM in them for an archive, and what the bytes
    // plainly are.
    rom_contents contents;
};

struct opened_rom {
    std::unique_ptr<rom_input> rom;
    failure why;  // when there is no ROM
    input_kind what = input_kind::rom;
    bool names_itself = false;  // the lines name the file themselves
};

// Opens a ROM for `use` and looks at its first bytes, which tell a
// readable ROM from a missing file, a folder, or a file that is no ROM,
// before anything is asked or written. An archive's ROM is found in it
// here.
opened_rom open_rom(const std::filesystem::path& path, rom_use use);

}  // namespace vostrel
