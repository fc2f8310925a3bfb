/*
 * Carries a temporary file from creation to its removal or its move over the target. An impl joins
 * the live list when constructed and leaves it in the step that clears its temporary name, so a
 * second removal finds the name empty and unlinks nothing. The destructor, move assignment, a
 * failed commit and discard_all all end in remove_temporary.
 */
#include "system/pending_output.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include "system/pending_output_impl.hpp"
#include "system/process.hpp"

namespace vostrel {

intrusive_list<pending_output::impl> pending_output::impl::live;

void pending_output::impl::remove_temporary() {
    (void)file.close();
    if (!temporary.empty()) {
        delete_temporary();
        temporary.clear();
        live.unlink(*this);
    }
}

void pending_output::impl::forget_temporary() {
    temporary.clear();
    live.unlink(*this);
}

pending_output::pending_output(std::unique_ptr<impl> state) : impl_(std::move(state)) {
    // The list holds the impl's heap address, which moving a pending_output does not change.
    impl::live.link(*impl_);
}
pending_output::pending_output(pending_output&&) noexcept = default;
pending_output& pending_output::operator=(pending_output&& other) noexcept {
    if (this != &other) {
        if (impl_) {
            // Must come before the assignment frees the old impl, or the list would keep a
            // dangling entry.
            discard();
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}
pending_output::~pending_output() {
    if (impl_) {
        discard();
    }
}

void pending_output::discard_all() {
    // Each pass unlinks the first entry, which is what ends the loop.
    while (impl* const output = impl::live.first()) {
        output->remove_temporary();
    }
}

void pending_output::discard() {
    impl_->remove_temporary();
}

std::uint64_t pending_output::size() const {
    return impl_->written;
}

const output_target& pending_output::target() const {
    return impl_->target;
}

bool pending_output::lost_name_to_another() const {
    return impl_->name_taken;
}

system_error_code pending_output::error() const {
    return impl_->error;
}

bool pending_output::commit() {
    const bool ok = finish_writing() && flush();
    // The flush may take seconds: an interrupt during it still means the
    // user wants no DOL.
    if (ok && interrupt_requested == 0 && take_name()) {
        return flush_folder();
    }
    discard();
    return false;
}

}  // namespace vostrel
