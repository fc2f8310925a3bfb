/*
 * Checks a stream of bytes against a source, holding at most one buffer of it. Each write pulls
 * source bytes through fill and compares them; the first difference or failed read makes later
 * writes fail. finish belongs after the last write, since it looks for surplus source bytes.
 */
#include "dol/matching_sink.hpp"

#include <algorithm>
#include <cstring>

namespace vostrel {

matching_sink::matching_sink(byte_source& actual, std::size_t buffer_size)
    : actual_(actual), buffer_(buffer_size) {}

bool matching_sink::fill() {
    if (begin_ < end_) {
        return true;
    }
    if (ended_at_ || failed_) {
        return false;
    }
    const read_result got = actual_.read_some(buffer_.data(), buffer_.size());
    begin_ = 0;
    end_ = 0;
    if (got.status == read_status::failed) {
        failed_ = true;
        return false;
    }
    if (got.status == read_status::end) {
        // Reached only with the buffer used up, so given_ equals the number of bytes the source
        // held.
        ended_at_ = given_;
        return false;
    }
    end_ = got.count;
    return true;
}

bool matching_sink::write_all(const unsigned char* data, std::size_t size) {
    if (difference_ || failed_) {
        return false;
    }
    while (size > 0) {
        if (!fill()) {
            if (failed_) {
                return false;
            }
            given_ += size;
            return true;
        }
        const std::size_t count = std::min(size, end_ - begin_);
        const unsigned char* held = buffer_.data() + begin_;
        if (std::memcmp(data, held, count) != 0) {
            const std::size_t at =
                static_cast<std::size_t>(std::mismatch(data, data + count, held).first - data);
            // With 4096 bytes matched before and a mismatch at index 10, this is 4106.
            difference_ = given_ + at;
            return false;
        }
        begin_ += count;
        given_ += count;
        data += count;
        size -= count;
    }
    return true;
}

void matching_sink::finish() {
    if (difference_ || failed_ || ended_at_) {
        return;
    }
    // A read that fails here sets failed_ and leaves more_ false.
    more_ = fill();
    // Ending right where what was meant ends is no shortfall.
    if (ended_at_ == given_) {
        ended_at_.reset();
    }
}

}  // namespace vostrel
