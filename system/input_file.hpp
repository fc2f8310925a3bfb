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

class input_file final : public byte_source, public random_access_source {
public:
    // The file opened for reading, or why not. On Windows, where a ROM
    // never comes from a pipe, whatever is not a file on a disk (a device,
    // a pipe) is refused as it opens, with no error.
    static opened_input open(const std::filesystem::path& path);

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

private:
    struct impl;
    explicit input_file(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

struct opened_input {
    std::optional<input_file> file;
    system_error_code error;  // what the system said, when it can't be opened
    bool missing = false;     // there is no such file at all
};

}  // namespace vostrel
