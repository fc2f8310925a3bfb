#pragma once

// The file system as the tool needs it: input files to read, and an output
// that appears under its name only once it is complete.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    bool same_as_any(const std::vector<file_identity>& others) const {
        return std::any_of(others.begin(), others.end(),
                           [this](const file_identity& other) { return same_as(other); });
    }
};

// File names are UTF-8 inside the tool; this makes one a path without
// reinterpreting its bytes in some other code page.
std::filesystem::path path_from_utf8(const std::string& name);

// The path as UTF-8, or nothing when it is not text (a lone surrogate on
// Windows). On POSIX a name is bytes and comes back as it is.
std::optional<std::string> utf8_from_path(const std::filesystem::path& path);

// The path as UTF-8 for a console line, with a stand-in character for
// whatever is not text.
std::string printable(const std::filesystem::path& path);

// The file that `path` names now; unknown when there is none.
file_identity identify(const std::filesystem::path& path);

// Creates `folder` and its missing parents. True when it is a folder now.
bool make_folder(const std::filesystem::path& folder);

// The ROMs that command-line arguments name. On Windows, where the shell
// leaves it to programs, an argument with * or ? in its last component
// stands for the files it matches there, in name order, and stays as it is
// when it matches none. Elsewhere the shell has done it.
std::vector<std::filesystem::path::string_type> expand_wildcards(
    std::vector<std::filesystem::path::string_type> arguments);

// The folder the running program was started from, if it can be told.
std::optional<std::filesystem::path> program_folder();

// Whether the platform can hold `utf8` as an output name. A name with a
// control character is refused everywhere; Windows refuses more.
bool output_name_is_valid(const std::string& utf8);

class input_file final : public byte_source {
public:
    // The file opened for reading, or nothing when it cannot be opened.
    static std::optional<input_file> open(const std::filesystem::path& path);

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

private:
    struct impl;
    explicit input_file(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

enum class output_check { ok, same_as_input, unusable };

// Where the DOL is to go, as the checks found it.
struct output_target {
    // The name, with symbolic links followed on POSIX: the file that will
    // be replaced or created.
    std::filesystem::path path;
    bool replaces_existing = false;
    // The file it replaces.
    file_identity existing;
    // The permission bits of the file it replaces (POSIX).
    std::uint32_t existing_mode = 0;
};

struct output_plan {
    output_check verdict = output_check::unusable;
    output_target target;  // meaningful when verdict is ok
};

// Works out which file the name will replace and refuses one that is an
// input of the run (`inputs`) or that is not a regular file. Creates
// nothing.
output_plan check_output(const std::filesystem::path& name,
                         const std::vector<file_identity>& inputs);

// Writes to a temporary file beside the target and moves it over the
// target on `commit`. Until then the target is untouched; a pending output
// that is not committed removes its temporary file.
class pending_output final : public byte_sink {
public:
    // Creates the temporary file, or nothing when it cannot be created.
    static std::optional<pending_output> create(const output_target& target);

    pending_output(pending_output&&) noexcept;
    pending_output& operator=(pending_output&&) = delete;
    ~pending_output() override;

    // Asks the file system for `size` bytes of space up front, so that the
    // writes need not find blocks as they go. Only a hint: a failure is
    // ignored, and space the DOL does not use is given back.
    void reserve(std::uint64_t size);

    bool write_all(const unsigned char* data, std::size_t size) override;
    // The temporary file, which the move turns into the DOL.
    file_identity identity() const;
    // Closes the temporary file and moves it over the target: the DOL
    // appears. On failure the temporary file is removed.
    bool commit();
    // Removes the temporary file, leaving the target as it was.
    void discard();

private:
    struct impl;
    explicit pending_output(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

}  // namespace vostrel
