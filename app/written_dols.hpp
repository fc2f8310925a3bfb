#pragma once

// The DOLs a batch has written (or, with -n, kept) so far, so that no later
// ROM replaces one, nor is counted as kept for another ROM's DOL. They are
// found through hashes of their names and files, each hit checked against
// the DOL itself, so that a DOL costs the same however many came before it.
// Its room is taken before the first DOL: nothing long-lived is allocated
// between the buffers that each DOL takes and gives back, so memory stays
// flat however many ROMs there are.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "rules/command_line.hpp"
#include "rules/hash_index.hpp"
#include "system/file_identity.hpp"
#include "system/output_check.hpp"

namespace vostrel {

class written_dols {
public:
    // `count`: how many DOLs the run may make.
    written_dols(const std::vector<argument>& roms, const std::filesystem::path& folder,
                 std::size_t count);

    // Where the DOL of ROM number `rom` goes.
    std::filesystem::path dol_of(std::size_t rom) const;

    // The DOLs come in the ROMs' order, so the lowest ROM number found is
    // the earliest DOL.
    void add(std::size_t rom, const file_identity& file);

    // The DOL of ROM number `rom`, counted when its temporary file was
    // written, failed to take its name: it stands in no later ROM's way.
    void withdraw(std::size_t rom) { withdrawn_[rom] = true; }

    // The earlier ROM whose DOL `target`, the DOL of ROM number `rom`,
    // would replace: by name, by the file already there, or by its entry.
    // Where the folder ignores case, names that are one ignoring case
    // collide even before the first DOL is there, since the card's own
    // folding may differ from Unicode's.
    std::optional<std::size_t> writer_of(const output_target& target, std::size_t rom) const;

private:
    std::optional<std::size_t> by_name(std::size_t rom) const;
    std::optional<std::size_t> by_file(const file_identity& existing) const;
    std::optional<std::size_t> entry_like(const std::filesystem::path& path) const;
    bool folder_ignores_case_now() const;

    const std::vector<argument>& roms_;
    const std::filesystem::path& folder_;
    // The file of each ROM's DOL, once it has one whose file is known.
    struct known_file {
        std::uint64_t device = 0;
        std::uint64_t index = 0;
    };
    std::vector<known_file> files_;
    std::vector<bool> withdrawn_;
    hash_index by_name_;
    hash_index by_file_;
    mutable std::optional<file_identity> dols_folder_;
    mutable std::optional<bool> dols_folder_ignores_case_;
};

}  // namespace vostrel
