/*
 * Holds what input_file needs no platform code for.
 */
#include "system/input_file.hpp"

#include <memory>
#include <utility>

#include "system/input_file_impl.hpp"

namespace vostrel {

input_file::input_file(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
// Defaulted here, where impl is complete: unique_ptr can't delete an incomplete type.
input_file::input_file(input_file&&) noexcept = default;
input_file& input_file::operator=(input_file&&) noexcept = default;
input_file::~input_file() = default;

system_error_code input_file::error() const {
    return impl_->error;
}

}  // namespace vostrel
