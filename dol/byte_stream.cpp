#include "dol/byte_stream.hpp"

#include <algorithm>
#include <cstring>

namespace vostrel {

input_byte_stream::input_byte_stream(byte_source& source, std::size_t buffer_size)
    : source_(source), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

bool input_byte_stream::refill(std::size_t limit) {
    if (begin_ < end_) {
        return true;
    }
    if (state_ != stream_state::good || limit == 0) {
        return false;
    }
    begin_ = 0;
    end_ = 0;
    const read_result got = source_.read_some(buffer_.data(), std::min(limit, buffer_.size()));
    if (got.status == read_status::ok && got.count > 0) {
        end_ = std::min(got.count, buffer_.size());
        return true;
    }
    state_ = got.status == read_status::error ? stream_state::failed : stream_state::end;
    return false;
}

int input_byte_stream::peek() {
    if (!refill()) {
        return end_of_stream;
    }
    return buffer_[begin_];
}

int input_byte_stream::take() {
    const int byte = peek();
    if (byte != end_of_stream) {
        ++begin_;
    }
    return byte;
}

output_byte_stream::output_byte_stream(byte_sink& sink, std::size_t buffer_size)
    : sink_(sink), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

bool output_byte_stream::drain() {
    if (used_ > 0 && !failed_) {
        failed_ = !sink_.write_all(buffer_.data(), used_);
    }
    used_ = 0;
    return !failed_;
}

bool output_byte_stream::put(unsigned char byte) {
    if (failed_) {
        return false;
    }
    if (used_ == buffer_.size() && !drain()) {
        return false;
    }
    buffer_[used_++] = byte;
    return true;
}

bool output_byte_stream::write(const unsigned char* data, std::size_t size) {
    if (failed_) {
        return false;
    }
    if (used_ + size > buffer_.size() && !drain()) {
        return false;
    }
    // A block at least as large as the buffer goes straight to the sink:
    // copying it first would only cost time.
    if (size >= buffer_.size()) {
        failed_ = !sink_.write_all(data, size);
        return !failed_;
    }
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return true;
}

bool output_byte_stream::write_repeated(unsigned char byte, std::size_t count) {
    while (count > 0 && !failed_) {
        if (used_ == buffer_.size() && !drain()) {
            break;
        }
        const std::size_t chunk = std::min(count, buffer_.size() - used_);
        std::memset(buffer_.data() + used_, byte, chunk);
        used_ += chunk;
        count -= chunk;
    }
    return !failed_;
}

bool output_byte_stream::flush() {
    return drain();
}

}  // namespace vostrel
