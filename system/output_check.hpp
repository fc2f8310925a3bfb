#pragma once

// Where a DOL may go: the checks made before anything is created. Which
// file a name will replace, and whether it may: never an input of the run,
// the program itself, another file whose short name (8.3 alias) the name
// only is, something that is not a regular file, or a file that is not
// the user's to write.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/collection.hpp"
#include "rules/hash_index.hpp"
#include "system/file_identity.hpp"
#include "system/file_system.hpp"
#include "system/paths.hpp"
#include "system/system_error.hpp"

namespace vostrel {

// Whether the platform can hold `utf8` as an output name. A name with a
// control character is refused everywhere; Windows refuses more.
bool output_name_is_valid(const std::string& utf8);

// Whether `a` and `b` name one entry of one folder, their names compared
// ignoring case by Unicode's simple case folding (folded_case), as the
// file systems of SD cards and sticks and Windows compare them, in every
// script. Neither needs to exist; their folders must.
bool same_entry_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `target` is the entry that other paths name, each with the same
// name ignoring case (same_entry_ignoring_case), unless the folder lists
// the target as it is spelt (lists_exactly): on ext4 "SONIC.dol" beside
// "Sonic.dol" is a file of its own. One lookup asks it of each path that
// may be that entry: the target's folder is looked at once, and read at
// most once.
class entry_of {
public:
    explicit entry_of(const std::filesystem::path& target);

    // The target's file name, which the paths asked about match ignoring
    // case, or are not that entry.
    native_view name() const { return name_; }

    // Whether the path whose file name is `name` and whose folder is
    // `folder()` (asked only once the names match) names the target's
    // entry.
    template <typename Folder>
    bool named_by(native_view name, Folder folder) {
        if (!same_name_ignoring_case(name_, name)) {
            return false;
        }
        if (!folder_looked_at_) {
            folder_ = identify(folder_of(target_));
            folder_looked_at_ = true;
        }
        if (!folder_.same_as(folder())) {
            return false;
        }
        if (name == name_) {
            return true;
        }
        if (listing_ == listing::unread) {
            listing_ =
                lists_exactly(folder_of(target_), name_) ? listing::listed : listing::not_listed;
        }
        return listing_ == listing::not_listed;
    }

private:
    const std::filesystem::path& target_;
    native_view name_;
    // Flags rather than optionals, which GCC takes for uninitialised here.
    file_identity folder_;
    bool folder_looked_at_ = false;
    enum class listing { unread, listed, not_listed } listing_ = listing::unread;
};

// A file the run reads, which no DOL may replace: its name as the run
// opened it (kept by the caller), and the file.
struct run_input {
    native_view path;
    file_identity identity;
};

// The files a run reads, looked up by identity and by name in hashed
// tables, so that checking a DOL against a collection's ROMs costs the same
// however many there are. What it keeps of each is compact: a collection's
// thousands of ROMs are all held until the run ends.
class run_inputs {
public:
    // Room for `count` inputs, which is all it holds.
    explicit run_inputs(std::size_t count);

    // `input.path` must view a whole string, which must outlive this: only
    // where it starts is kept.
    void add(const run_input& input);

    std::size_t size() const { return paths_.size(); }
    file_identity identity(std::size_t i) const;

    // The first input from place `from` on that is `file`.
    std::optional<std::size_t> first_that_is(const file_identity& file, std::size_t from = 0) const;

    // Whether `path` and some input name one entry of one folder, the names
    // compared ignoring case (same_entry_ignoring_case).
    bool has_entry_like(const std::filesystem::path& path) const;

private:
    // A known identity; an unknown one is kept as none, and matches nothing.
    struct known_file {
        std::uint64_t device = 0;
        std::uint64_t index = 0;
    };
    std::vector<const std::filesystem::path::value_type*> paths_;
    std::vector<known_file> files_;
    std::vector<bool> known_;
    hash_index by_identity_;
    hash_index by_name_;
    // The identities of the folders of inputs whose names matched, by the
    // folders' names as written, so that each is looked at once.
    mutable std::map<std::filesystem::path, file_identity> folders_;
};

// `short_name_of_another`: the name is taken only as the short name that
// FAT or NTFS made up for another file's long one. name_not_valid and
// name_too_long: the folder's file system can not hold the name (on Linux
// FAT's and exFAT's rules and the longest name of each file system; on
// Windows the longest name, 255 UTF-16 units).
enum class output_check {
    ok,
    same_as_input,
    is_program,
    short_name_of_another,
    unusable,
    name_not_valid,
    name_too_long
};

// Where the DOL is to go, as the checks found it.
struct output_target {
    // The name, with symbolic links followed on POSIX: the file that will
    // be replaced or created.
    std::filesystem::path path;
    bool replaces_existing = false;
    // The file it replaces, and that file's size.
    file_identity existing;
    std::uint64_t existing_size = 0;
    // -n: whatever is under the name when the DOL is moved there stays.
    bool keep_existing = false;

    // POSIX: what the replacement keeps of the file it replaces, and what
    // a new file gets.
    struct posix_rights {
        // The old file's permission bits, owner, group and access ACL (as
        // the kernel stores it; empty when it has none).
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::string acl;
        // What the running user may do with the old file (read, write,
        // execute bits), for a replacement the user can't give its owner.
        std::uint32_t own_access = 0;
        // The permission bits a new file in the target's folder gets.
        std::uint32_t new_file_mode = 0;
    } posix;
};

struct output_plan {
    output_check verdict = output_check::unusable;
    output_target target;  // meaningful when verdict is ok
    // Something is under the name already, whether or not it may go.
    bool name_taken = false;
    // Why the name is unusable, when a call that looked at it or the probe
    // failed; none when the checks themselves refused it.
    system_error_code error;
    // short_name_of_another: that file, in the folder as the name gives it.
    std::filesystem::path long_name;
};

// Which file the name will replace, or why it may not: an input of the
// run, the program, another file the name reaches only as its short (8.3)
// name, or a file the user may not write, as opening it for writing tells
// (a replacement needs only the folder's permission). Creates nothing.
output_plan check_output(const std::filesystem::path& name, const run_inputs& inputs);

}  // namespace vostrel
