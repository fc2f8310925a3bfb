#pragma once

// What a file plainly is, told from its first bytes, so that a readme, cover
// art, a PDF, a program or an archive the tool cannot read is refused rather
// than made into a DOL. A Master System or Game Gear ROM is raw Z80 code and
// data with no mark of its own: a ROM is whatever nothing else fits, and
// each test is strict enough that a ROM cannot meet it by chance.

#include <cstddef>

namespace vostrel {

enum class content_kind {
    rom,  // nothing else fits: taken as a ROM
    text,
    png,
    jpeg,
    gif,
    pdf,
    elf,                 // ELF executable
    windows_executable,  // MZ with a PE header
    tar,
    bzip2,
    xz,
    zstd,
};

// How many of a file's first bytes content_kind_of looks at, at most.
inline constexpr std::size_t content_sample_size = 4096;

// The kind of a file whose first bytes are data[0..size): size is
// min(file size, content_sample_size); a shorter sample is the whole file.
// Bytes past content_sample_size are not looked at. An empty file is a ROM:
// nothing in it says otherwise.
content_kind content_kind_of(const unsigned char* data, std::size_t size);

// Whether `kind` is an archive or a compressed file that the tool does not
// unpack: tar, bzip2, xz and zstd.
bool is_unread_archive(content_kind kind);

}  // namespace vostrel
