#include "app/dry_run.hpp"

#include <algorithm>
#include <string>

#include "app/messages.hpp"
#include "app/report.hpp"
#include "system/console.hpp"

namespace vostrel {

room_needed::room_needed(const std::filesystem::path& folder) : space_(space_for(folder)) {}

void room_needed::add(const dol_result& result) {
    if (result.status != dol_status::created) {
        return;
    }
    const std::uint64_t cluster = space_ ? space_->cluster : 1;
    const std::uint64_t dol = room_of(result.dol_size, cluster);
    const std::uint64_t before = taken_ > freed_ ? taken_ - freed_ : 0;
    peak_ = std::max(peak_, before + dol);
    taken_ += dol;
    freed_ += room_of(result.replaced_size, cluster);
}

bool room_needed::report(std::size_t dols) const {
    if (dols == 0) {
        return true;
    }
    const std::uint64_t need = taken_ > freed_ ? taken_ - freed_ : 0;
    std::string line = (dols == 1 ? message::it_needs : message::they_need) + size_figure(taken_);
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
