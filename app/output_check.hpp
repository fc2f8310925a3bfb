#pragma once

// Where a DOL may go: the checks made before anything is created. Which
// file a name will replace, and whether it may: never an input of the run,
// the program itself, another file whose short name (8.3 alias) the name
// only is, something that is not a regular file, or a file that is not
// the user's to write.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_identity.hpp"
#include "app/system_error.hpp"

namespace vostrel {

// Whether the platform can hold `utf8` as an output name. A name with a
// control character is refused everywhere; Windows refuses more.
bool output_name_is_valid(const std::string& utf8);

// Whether `a` and `b` name one entry of one folder, their names compared
// ignoring case, as the file systems of SD cards and sticks compare them.
// Neither needs to exist; their folders must.
bool same_entry_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);

// A file the run reads, which no DOL may replace: its name as the run
// opened it (kept by the caller), and the file.
struct run_input {
    std::basic_string_view<std::filesystem::path::value_type> path;
    file_identity identity;
};

// `short_name_of_another`: the name is taken only as the short name that
// FAT or NTFS made up for another file's long one. name_not_valid and
// name_too_long: the folder's file system can not hold the name (FAT's and
// exFAT's rules, the longest name of each).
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
    // The file it replaces.
    file_identity existing;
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

// Works out which file the name will replace, and refuses one that is an
// input of the run, the program itself, a file the name reaches only as
// its short name, not a regular file, or not the user's to write. Creates
// nothing.
//
// A file is replaced only under its own name, compared ignoring case: the
// short name "SONI~4IQ.DOL" opens "Sonic the Hedgehog.dol", which a DOL
// meant for a ROM of that short name must not overwrite. On POSIX only
// names of the short form (has_short_name_form) are looked up in their
// folder, so other names cost nothing.
//
// Whether the user may write an existing file is what opening it for
// writing says, as `echo x > FILE` would find: the kernel's rules for
// links in shared folders, permissions, ACLs, read-only and immutable
// files all apply. A replacement needs only the folder's permission, so
// without this a file the user may not write would still be replaced. On
// Windows a file in use by another program does not count against it: the
// move waits for a virus scanner to let go.
output_plan check_output(const std::filesystem::path& name, const std::vector<run_input>& inputs);

}  // namespace vostrel
