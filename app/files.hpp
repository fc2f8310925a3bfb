#pragma once

// The file system as the tool needs it: input files to read, and an output
// that appears under its name only once it is complete.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dol/byte_stream.hpp"

namespace vostrel {

// Which file a name or handle refers to, whatever the spelling.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool known = false;

    bool same_as(const file_identity& other) const {
        return known && other.known && device == other.device && index == other.index;
    }
};

// File names are UTF-8 inside the tool; this makes one a path without
// reinterpreting its bytes in some other code page.
std::filesystem::path path_from_utf8(const std::string& name);

class input_file final : public byte_source {
public:
    input_file();
    ~input_file() override;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    bool open(const std::filesystem::path& path);
    file_identity identity() const;
    read_result read_some(unsigned char* buffer, std::size_t size) override;
    void close();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

enum class output_check { ok, same_as_input, unusable };

// Writes to a temporary file beside the target and moves it over the
// target on `commit`. Until then the target is untouched; a pending output
// that is not committed removes its temporary file.
class pending_output final : public byte_sink {
public:
    pending_output();
    ~pending_output() override;
    pending_output(const pending_output&) = delete;
    pending_output& operator=(const pending_output&) = delete;

    // Works out which file the name will replace and refuses one that is
    // either input or that is not a regular file. Creates nothing.
    output_check check(const std::filesystem::path& name, const file_identity& rom,
                       const file_identity& template_file);
    // Creates the temporary file.
    bool create();
    bool write_all(const unsigned char* data, std::size_t size) override;
    // Closes the temporary file and moves it over the target.
    bool commit();
    // Removes the temporary file, leaving the target as it was.
    void discard();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace vostrel
