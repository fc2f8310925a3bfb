#pragma once

#include <utility>

namespace vostrel {

// Owns one operating-system handle and closes it exactly once. `Traits`
// names the handle type, its invalid value and how to close it, so the
// same class serves POSIX descriptors and Windows HANDLEs without
// bringing <windows.h> into this header.
template <typename Traits>
class unique_handle {
public:
    using value_type = typename Traits::value_type;

    unique_handle() = default;
    explicit unique_handle(value_type value) : value_(value) {}
    unique_handle(unique_handle&& other) noexcept : value_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) {
            (void)close();
            value_ = other.release();
        }
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { (void)close(); }

    value_type get() const { return value_; }
    bool valid() const { return value_ != Traits::invalid(); }

    // Closes the handle now. False when closing reports an error, which for
    // a file being written means its data may not have reached the disk.
    bool close() {
        if (!valid()) {
            return true;
        }
        return Traits::close(std::exchange(value_, Traits::invalid()));
    }

private:
    value_type release() { return std::exchange(value_, Traits::invalid()); }

    value_type value_ = Traits::invalid();
};

}  // namespace vostrel
