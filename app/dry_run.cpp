#include "app/dry_run.hpp"

#include <algorithm>
#include <string>

#include "app/messages.hpp"
#include "app/report.hpp"
#include "system/console.hpp"

namespace vostrel {

namespace {

// What a folder's entry for a file name of `size` bytes takes at most: on
// FAT one entry and one for each 13 characters of its long name, on exFAT
// two and one for each 15, of 32 bytes each; other file systems take less.
// A folder holds its "." and "..", or their like, too.
constexpr std::uint64_t entry_bytes(std::size_t size) {
    return 32 * (2 + (static_cast<std::uint64_t>(size) + 12) / 13);
}
constexpr std::uint64_t folder_own_entries = 64;

}  // namespace

room_needed::room_needed(const std::filesystem::path& folder, std::size_t folders)
    : space_(space_for(folder)), folders_(folders) {}

std::uint64_t room_needed::folders_room() const {
    if (folders_ == 0) {
        return 0;
    }
    const std::uint64_t cluster = space_ ? space_->cluster : 1;
    return (folders_ - 1) * cluster +
           std::max(cluster, room_of(folder_own_entries + entries_, cluster));
}

void room_needed::add(const dol_result& result, std::size_t name_size) {
    if (result.status != dol_status::created) {
        return;
    }
    const std::uint64_t cluster = space_ ? space_->cluster : 1;
    const std::uint64_t dol = room_of(result.dol_size, cluster);
    if (folders_ != 0) {
        entries_ += entry_bytes(name_size);
    }
    const std::uint64_t before = taken_ > freed_ ? taken_ - freed_ : 0;
    peak_ = std::max(peak_, folders_room() + before + dol);
    taken_ += dol;
    freed_ += room_of(result.replaced_size, cluster);
}

bool room_needed::report(std::size_t dols) const {
    if (dols == 0) {
        return true;
    }
    const std::uint64_t taken = taken_ + folders_room();
    const std::uint64_t need = taken > freed_ ? taken - freed_ : 0;
    std::string line = (dols == 1 ? message::it_needs : message::they_need) + size_figure(taken);
    if (freed_ != 0) {
        line += (dols == 1 ? message::file_it_replaces_frees : message::files_they_replace_free) +
                size_figure(freed_);
    }
    if (!space_) {
        print_line(line + message::stop);
        return true;
    }
    print_line(line + message::file_system_has + size_figure(space_->free) + message::free_end);
    if (peak_ <= space_->free) {
        return true;
    }
    // The room there is would hold them, were each old file gone first.
    if (need <= space_->free) {
        print_line(dols == 1 ? message::it_would_not_fit_beside
                             : message::they_would_not_fit_beside);
    } else {
        print_line(dols == 1 ? message::it_would_not_fit : message::they_would_not_fit);
    }
    return false;
}

}  // namespace vostrel
