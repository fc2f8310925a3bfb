#pragma once

// The file system as the tool needs it: input files to read, and an output
// that appears under its name only once it is complete.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
};

// The folder that holds `path`: "." for a name without one.
inline std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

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

// The running program's own file.
file_identity program_identity();

// Whether `a` and `b` name one entry of one folder, their names compared
// ignoring case, as the file systems of SD cards and sticks compare them.
// Neither needs to exist; their folders must.
bool same_entry_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the platform can hold `utf8` as an output name. A name with a
// control character is refused everywhere; Windows refuses more.
bool output_name_is_valid(const std::string& utf8);

class input_file final : public byte_source {
public:
    // The file opened for reading, or nothing when it cannot be opened;
    // then `missing`, if given, tells whether there is no such file at all.
    static std::optional<input_file> open(const std::filesystem::path& path,
                                          bool* missing = nullptr);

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

// A file the run reads, which no DOL may replace: its name as the run
// opened it (kept by the caller), and the file.
struct run_input {
    std::basic_string_view<std::filesystem::path::value_type> path;
    file_identity identity;
};

enum class output_check { ok, same_as_input, is_program, unusable };

// Where the DOL is to go, as the checks found it.
struct output_target {
    // The name, with symbolic links followed on POSIX: the file that will
    // be replaced or created.
    std::filesystem::path path;
    bool replaces_existing = false;
    // The file it replaces.
    file_identity existing;
    // POSIX: what the replacement keeps of that file: its permission bits,
    // owner, group and access ACL (as the kernel stores it; empty when it
    // has none), and what the running user may do with it (read, write,
    // execute bits, for a replacement the user can't give the old owner).
    std::uint32_t existing_mode = 0;
    std::uint32_t existing_owner = 0;
    std::uint32_t existing_group = 0;
    std::string existing_acl;
    std::uint32_t own_access = 0;
    // POSIX: the permission bits a new file in the target's folder gets.
    std::uint32_t new_file_mode = 0;
};

struct output_plan {
    output_check verdict = output_check::unusable;
    output_target target;  // meaningful when verdict is ok
};

// What opening an existing output for writing (as a probe, writing
// nothing) said of it.
enum class write_open { opened, denied, in_use, failed };

// Whether a file whose probe said `result` may be replaced. A file in use
// (Windows: a virus scanner or the indexer holding it) may: the move waits
// for it to be let go. One the user may not write, or that could not be
// opened for any other reason, is kept.
constexpr bool may_replace(write_open result) {
    return result == write_open::opened || result == write_open::in_use;
}

// Works out which file the name will replace, and refuses one that is an
// input of the run, the program itself, not a regular file, or not the
// user's to write. Creates nothing.
//
// Whether the user may write an existing file is what opening it for
// writing says, as `echo x > FILE` would find: the kernel's rules for
// links in shared folders, permissions, ACLs, read-only and immutable
// files all apply. A replacement needs only the folder's permission, so
// without this a file the user may not write would still be replaced. On
// Windows a file in use by another program does not count against it: the
// move waits for a virus scanner to let go.
output_plan check_output(const std::filesystem::path& name, const std::vector<run_input>& inputs);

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
    // appears. On failure, or when an interrupt came while the file was
    // flushed, the temporary file is removed and the target left as it was.
    bool commit();
    // Removes the temporary file, leaving the target as it was.
    void discard();

    // Removes the temporary file of the pending output there is, if any,
    // without allocating anything: for a run that must end at once.
    static void discard_current();

private:
    struct impl;
    explicit pending_output(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
    // The pending output there is: one at a time.
    static impl* current_;
};

}  // namespace vostrel
