#pragma once

// A DOL read back from the disk that holds it rather than from the memory
// that caches its pages: what a card really holds, as far as the platform
// lets a program ask. Linux flushes the file and drops its cached pages
// first; Windows reads it without the system's cache where the file
// system allows that.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "dol/byte_stream.hpp"
#include "system/system_error.hpp"

namespace vostrel {

struct opened_disk_file;

class disk_file final : public byte_source {
public:
    // The file at `path`; a FIFO, a device or a socket is not opened.
    static opened_disk_file open(const std::filesystem::path& path);

    disk_file(disk_file&&) noexcept;
    disk_file& operator=(disk_file&&) noexcept;
    ~disk_file() override;

    std::uint64_t size() const;
    read_result read_some(unsigned char* buffer, std::size_t size) override;
    // What the system said when a read failed.
    system_error_code error() const;

private:
    struct impl;
    explicit disk_file(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

struct opened_disk_file {
    std::optional<disk_file> file;
    system_error_code error;   // what the system said, when it can't be opened
    bool missing = false;      // there is no such file at all
    bool not_regular = false;  // a FIFO, a device or a socket
};

}  // namespace vostrel
