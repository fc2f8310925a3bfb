#include "app/written_dols.hpp"

#include "rules/collection.hpp"
#include "system/file_system.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"

namespace vostrel {
namespace {

void earliest(std::optional<std::size_t>& found, std::optional<std::size_t> other) {
    if (other && (!found || *other < *found)) {
        found = other;
    }
}

}  // namespace

written_dols::written_dols(const std::vector<argument>& roms, const std::filesystem::path& folder,
                           std::size_t count)
    : roms_(roms),
      folder_(folder),
      files_(roms.size()),
      withdrawn_(roms.size()),
      by_name_(count),
      by_file_(count) {}

std::filesystem::path written_dols::dol_of(std::size_t rom) const {
    return path_in_folder(folder_.native(), dol_name_for(roms_[rom], on_windows).native(),
                          on_windows);
}

void written_dols::add(std::size_t rom, const file_identity& file) {
    by_name_.insert(name_hash_ignoring_case(dol_name_for(roms_[rom], on_windows).native()), rom);
    if (file.known) {
        files_[rom] = {file.device, file.index};
        by_file_.insert(identity_hash(file.device, file.index), rom);
    }
}

std::optional<std::size_t> written_dols::writer_of(const output_target& target,
                                                   std::size_t rom) const {
    std::optional<std::size_t> found = by_name(rom);
    if (!target.replaces_existing) {
        return found;
    }
    // Two spellings of one file on a FAT or exFAT card through FUSE report
    // two inode numbers: the entry finds what the identity misses.
    if (target.existing.known) {
        earliest(found, by_file(target.existing));
    }
    earliest(found, entry_like(target.path));
    return found;
}

// The earliest DOL of the same name: of the same stem, or where the folder
// ignores case, of a name that is one ignoring case in every script.
std::optional<std::size_t> written_dols::by_name(std::size_t rom) const {
    // One stem makes one name, which hashes alike ignoring case too.
    const native_view stem = dol_stem(roms_[rom], on_windows);
    const std::filesystem::path name = dol_name_for(roms_[rom], on_windows);
    const bool ignoring_case = folder_ignores_case_now();
    return by_name_.lowest(name_hash_ignoring_case(name.native()), [&](std::size_t k) {
        if (withdrawn_[k]) {
            return false;
        }
        return ignoring_case ? same_name_ignoring_case(name.native(),
                                                       dol_name_for(roms_[k], on_windows).native())
                             : dol_stem(roms_[k], on_windows) == stem;
    });
}

std::optional<std::size_t> written_dols::by_file(const file_identity& existing) const {
    return by_file_.lowest(identity_hash(existing.device, existing.index), [&](std::size_t k) {
        return !withdrawn_[k] && files_[k].device == existing.device &&
               files_[k].index == existing.index;
    });
}

// The first DOL whose entry `path` is (entry_of): on ext4 "SONIC.dol" that
// an earlier run made beside "Sonic.dol" is a file of its own, which the
// first run wrote and a second may replace. The DOLs' folder is looked at
// once.
std::optional<std::size_t> written_dols::entry_like(const std::filesystem::path& path) const {
    entry_of target(path);
    return by_name_.lowest(name_hash_ignoring_case(target.name()), [&](std::size_t k) {
        return !withdrawn_[k] && target.named_by(file_name_of(dol_of(k).native(), on_windows), [&] {
            if (!dols_folder_) {
                dols_folder_ = identify(folder_of(dol_of(k)));
            }
            return *dols_folder_;
        });
    });
}

bool written_dols::folder_ignores_case_now() const {
    if (!dols_folder_ignores_case_) {
        dols_folder_ignores_case_ = folder_ignores_case(folder_);
    }
    return *dols_folder_ignores_case_;
}

}  // namespace vostrel
