#pragma once

// A file the run reads: a ROM or the template.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "dol/byte_stream.hpp"
#include "system/file_identity.hpp"
#include "system/system_error.hpp"

namespace vostrel {

struct opened_input;

// Whether an input that is no regular file may be read: a pipe serves a
// ROM that is read once, never a template that is read for every DOL.
enum class stream_input { refused, allowed };

class input_file final : public byte_source, public random_access_source {
public:
    // The file opened for reading, or why not; a folder opens, and fails at
    // its first read. A pipe, a device or a socket opens only when
    // `streams` allows it, and never on Windows, where whatever is not a
    // file on a disk would wait for input that may never come. Opening
    // never blocks: a FIFO allowed, though, is waited on until its writer
    // comes, as a read would wait for its bytes.
    static opened_input open(const std::filesystem::path& path,
                             stream_input streams = stream_input::refused);

    input_file(input_file&&) noexcept;
    input_file& operator=(input_file&&) noexcept;
    ~input_file() override;

    file_identity identity() const;
    // The size of a regular file; nothing for a pipe, a device and the like.
    std::optional<std::uint64_t> size() const;
    // Goes back to the first byte, so that one template serves many DOLs.
    // False for a pipe and the like, which cannot.
    bool rewind();
    read_result read_some(unsigned char* buffer, std::size_t size) override;
    // Reads at `offset` of a regular file; the position `read_some` reads
    // from may move.
    read_result read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) override;
    // What the system said when the last read or rewind failed.
    system_error_code error() const;
#ifndef _WIN32
    // Flushes the file and drops the pages the system caches of it (and of
    // the device a FUSE driver reads it through), so that the reads from
    // here on come from the disk. Neither is promised: a read-only mount
    // may refuse the flush, and the reads are made all the same. Windows
    // reads past its cache only on a file opened so (disk_file).
    void drop_cached_pages();
#endif

private:
    struct impl;
    explicit input_file(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

struct opened_input {
    std::optional<input_file> file;
    system_error_code error;  // what the system said, when it can't be opened
    bool missing = false;     // there is no such file at all
    // It was not opened for being no regular file (nor a folder): a pipe, a
    // device or a socket where streams do not serve.
    bool not_regular = false;
    // It is the run's standard input, however it was named: /dev/stdin, a
    // file redirected into the program, CONIN$ at a console.
    bool standard_input = false;
};

}  // namespace vostrel
