#pragma once

// Sources and sinks over memory, for driving the assembly without files.
// Both can be told to fail at a given offset and the source to deliver
// small chunks, as pipes and failing disks do. Either can also raise a
// flag just before it fails, as a signal does to the read or write it
// interrupts.

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <limits>
#include <vector>

#include "dol/byte_stream.hpp"

namespace vostrel {

inline void raise_flag(volatile std::sig_atomic_t* flag) {
    if (flag != nullptr) {
        *flag = 1;
    }
}

class memory_source final : public byte_source {
public:
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    explicit memory_source(std::vector<unsigned char> bytes, std::size_t max_chunk = never,
                           std::size_t fail_at = never)
        : bytes_(std::move(bytes)), max_chunk_(max_chunk), fail_at_(fail_at) {}

    read_result read_some(unsigned char* buffer, std::size_t size) override {
        if (position_ >= fail_at_) {
            raise_flag(raise_on_failure_);
            return {read_status::failed, 0};
        }
        if (position_ >= bytes_.size()) {
            return {read_status::end, 0};
        }
        std::size_t count = std::min({size, max_chunk_, bytes_.size() - position_});
        count = std::min(count, fail_at_ - position_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer);
        position_ += count;
        return {read_status::ok, count};
    }

    // How many bytes have been handed out so far.
    std::size_t position() const { return position_; }
    void raise_on_failure(volatile std::sig_atomic_t* flag) { raise_on_failure_ = flag; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t max_chunk_;
    std::size_t fail_at_;
    std::size_t position_ = 0;
    volatile std::sig_atomic_t* raise_on_failure_ = nullptr;
};

class memory_sink final : public byte_sink {
public:
    explicit memory_sink(std::size_t capacity = memory_source::never) : capacity_(capacity) {}

    bool write_all(const unsigned char* data, std::size_t size) override {
        const std::size_t room = capacity_ - std::min(capacity_, bytes_.size());
        bytes_.insert(bytes_.end(), data, data + std::min(size, room));
        if (size > room) {
            raise_flag(raise_on_failure_);
            return false;
        }
        return true;
    }

    void raise_on_failure(volatile std::sig_atomic_t* flag) { raise_on_failure_ = flag; }

    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::size_t capacity_;
    std::vector<unsigned char> bytes_;
    volatile std::sig_atomic_t* raise_on_failure_ = nullptr;
};

}  // namespace vostrel
