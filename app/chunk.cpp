#include "app/chunk.hpp"

#include <algorithm>
#include <utility>

#include "app/write_dol.hpp"
#include "system/process.hpp"

namespace vostrel {
namespace {

class pending_dol final : public waiting_dol {
public:
    explicit pending_dol(pending_output output) : output_(std::move(output)) {}

    std::uint64_t size() const override { return output_.size(); }
    bool replaces_existing() const override { return output_.target().replaces_existing; }
    bool flush() override { return output_.flush(); }
    bool take_name() override { return output_.take_name(); }
    // A chunk's DOLs are all pending outputs.
    bool same_folder_as(const waiting_dol& other) const override {
        return output_.same_folder_as(static_cast<const pending_dol&>(other).output_);
    }
    bool flush_folder() override { return output_.flush_folder(); }
    void discard() override { output_.discard(); }
    bool lost_name_to_another() const override { return output_.lost_name_to_another(); }
    system_error_code error() const override { return output_.error(); }

private:
    pending_output output_;
};

}  // namespace

std::unique_ptr<waiting_dol> waiting(pending_output output) {
    return std::make_unique<pending_dol>(std::move(output));
}

chunk::chunk(chunk_events events) : events_(std::move(events)) {
    entries_.reserve(most_roms);
}

std::optional<made_dol> chunk::make(const std::function<made_dol()>& make) {
    made_dol done = make();
    if (done.result.output_failed() && frees_space()) {
        if (!commit()) {
            return std::nullopt;
        }
        done = make();
    }
    return done;
}

void chunk::add(std::size_t rom, made_dol done) {
    entries_.push_back({rom, std::move(done.result), std::move(done.dol), false});
    if (!any_waiting()) {
        (void)commit();
    }
}

bool chunk::any_waiting() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const entry& e) { return e.dol != nullptr; });
}

bool chunk::full() const {
    std::uint64_t bytes = 0;
    for (const entry& e : entries_) {
        bytes += e.dol ? e.dol->size() : 0;
    }
    return entries_.size() >= most_roms || bytes >= most_bytes;
}

bool chunk::frees_space() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const entry& e) { return e.dol && e.dol->replaces_existing(); });
}

bool chunk::commit() {
    const bool whole = interrupt_requested == 0 && flush_each() && name_each();
    flush_folders();
    if (whole) {
        read_back_each();
    }
    std::size_t shown = 0;
    for (; shown < entries_.size(); ++shown) {
        const entry& e = entries_[shown];
        if ((e.dol && !e.named) || e.result.status == dol_status::interrupted) {
            break;
        }
        events_.report(e.rom, e.result);
        if (e.result.status == dol_status::created) {
            ++created_;
            replaced_ += e.result.replaced ? 1U : 0U;
        } else if (e.result.status == dol_status::kept) {
            ++kept_;
        }
    }
    const bool all_shown = shown == entries_.size();
    if (!whole && !all_shown) {
        events_.report(entries_[shown].rom, interrupted());
    }
    entries_.clear();
    return whole || all_shown;
}

void chunk::interrupt(std::size_t rom) {
    if (commit()) {
        events_.report(rom, interrupted());
    }
}

// A DOL that failed at a step gets that step's line, and stands in no
// later ROM's way.
void chunk::fail(entry& e) {
    e.result = commit_failure(e.dol->lost_name_to_another(), e.dol->error());
    e.dol.reset();
    if (e.result.status != dol_status::kept) {
        events_.withdraw(e.rom);
    }
}

bool chunk::flush_each() {
    for (entry& e : entries_) {
        if (interrupt_requested != 0) {
            return false;
        }
        if (e.dol && !e.dol->flush()) {
            fail(e);
            // An interrupt that came during the flush is the failure.
            if (e.result.status == dol_status::interrupted) {
                return false;
            }
        }
    }
    // The last flush may take seconds: an interrupt during it still means
    // the user wants no more DOLs.
    return interrupt_requested == 0;
}

bool chunk::name_each() {
    for (entry& e : entries_) {
        if (interrupt_requested != 0) {
            return false;
        }
        if (!e.dol) {
            continue;
        }
        if (e.dol->take_name()) {
            e.named = true;
        } else {
            fail(e);
        }
    }
    return true;
}

// Each folder that got a name is flushed once. Should that fail, the names
// in it may not last: their DOLs are reported as not written. The DOLs that
// did not take their names are given up.
void chunk::flush_folders() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entry& e = entries_[i];
        if (!e.named || flushed_before(i) || e.dol->flush_folder()) {
            continue;
        }
        const dol_result failure = commit_failure(false, e.dol->error());
        for (std::size_t j = i; j < entries_.size(); ++j) {
            entry& other = entries_[j];
            if (other.named && (j == i || other.dol->same_folder_as(*e.dol))) {
                other.result = failure;
                events_.withdraw(other.rom);
            }
        }
    }
    for (entry& e : entries_) {
        if (e.dol && !e.named) {
            e.dol->discard();
        }
    }
}

// Each DOL on the disk, name and all, read back when the run asks for it.
// An interrupt stops the reading: the DOLs are made, and keep their lines.
void chunk::read_back_each() {
    if (!events_.read_back) {
        return;
    }
    for (entry& e : entries_) {
        if (interrupt_requested != 0) {
            return;
        }
        if (!e.named || e.result.status != dol_status::created) {
            continue;
        }
        std::optional<dol_result> found = events_.read_back(e.rom);
        if (found && found->status != dol_status::interrupted) {
            e.result = std::move(*found);
        }
    }
    if (events_.read_back_done && interrupt_requested == 0) {
        events_.read_back_done();
    }
}

bool chunk::flushed_before(std::size_t i) const {
    for (std::size_t j = 0; j < i; ++j) {
        if (entries_[j].named && entries_[j].dol->same_folder_as(*entries_[i].dol)) {
            return true;
        }
    }
    return false;
}

}  // namespace vostrel
