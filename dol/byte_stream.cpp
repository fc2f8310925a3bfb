#include "dol/byte_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vostrel {

page_buffer::page_buffer(std::size_t size)
    : size_(std::max<std::size_t>(size, 1)),
      // Default-initialised: the bytes are not cleared, so no page is touched.
      block_(new unsigned char[size_ + alignment - 1]),
      data_(block_.get() +
            (alignment - reinterpret_cast<std::uintptr_t>(block_.get()) % alignment) % alignment) {}

page_buffer::~page_buffer() = default;

read_result sized_source::read_some(unsigned char* buffer, std::size_t size) {
    if (!size_) {
        return source_.read_some(buffer, size);
    }
    if (left_ == 0) {
        // One byte more than there was tells a file that grew; reading no
        // more than that keeps one that grows for ever from being read.
        unsigned char past = 0;
        const read_result after = source_.read_some(&past, 1);
        if (after.status != read_status::ok) {
            return after;
        }
        changed_ = true;
        return {read_status::failed, 0};
    }
    const read_result got =
        source_.read_some(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)));
    if (got.status == read_status::end) {
        changed_ = true;
        return {read_status::failed, 0};
    }
    if (got.status == read_status::ok) {
        left_ -= got.count;
    }
    return got;
}

input_byte_stream::input_byte_stream(byte_source& source, std::size_t buffer_size)
    : source_(source), buffer_(buffer_size) {}

bool input_byte_stream::refill(std::size_t limit) {
    if (begin_ < end_) {
        return true;
    }
    begin_ = 0;
    end_ = 0;  // empty, so that read_direct may fill it
    end_ = read_direct(buffer_.data(), std::min(limit, buffer_.size()));
    return end_ > 0;
}

bool input_byte_stream::look_ahead(std::size_t count) {
    count = std::min(count, buffer_.size());
    if (available() >= count) {
        return true;
    }
    // What is buffered moves to the front, to leave the room after it.
    std::memmove(buffer_.data(), buffer_.data() + begin_, available());
    end_ -= begin_;
    begin_ = 0;
    while (end_ < count && state_ == read_status::ok) {
        const read_result got = source_.read_some(buffer_.data() + end_, buffer_.size() - end_);
        if (got.status == read_status::ok && got.count > 0) {
            end_ += std::min(got.count, buffer_.size() - end_);
        } else {
            state_ = got.status == read_status::failed ? read_status::failed : read_status::end;
        }
    }
    return end_ >= count;
}

std::size_t input_byte_stream::read_direct(unsigned char* destination, std::size_t size) {
    if (begin_ < end_ || state_ != read_status::ok || size == 0) {
        return 0;
    }
    const read_result got = source_.read_some(destination, size);
    if (got.status == read_status::ok && got.count > 0) {
        return std::min(got.count, size);
    }
    state_ = got.status == read_status::failed ? read_status::failed : read_status::end;
    return 0;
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
    : sink_(sink), buffer_(buffer_size) {}

bool output_byte_stream::drain() {
    if (used_ > 0 && !failed_) {
        failed_ = !sink_.write_all(buffer_.data(), used_);
    }
    used_ = 0;
    return !failed_;
}

bool output_byte_stream::write(const unsigned char* data, std::size_t size) {
    // Everything passes through the buffer, which reaches the sink only
    // when full: the sink then always writes whole pages at page-aligned
    // offsets, which the kernel copies much faster than a block that
    // starts mid-page. The extra copy here costs far less.
    while (size > 0) {
        std::size_t room = 0;
        unsigned char* to = space(room);
        if (to == nullptr) {
            return false;
        }
        const std::size_t chunk = std::min(size, room);
        std::memcpy(to, data, chunk);
        used_ += chunk;
        data += chunk;
        size -= chunk;
    }
    return !failed_;
}

unsigned char* output_byte_stream::space(std::size_t& size) {
    size = 0;
    if (failed_ || (used_ == buffer_.size() && !drain())) {
        return nullptr;
    }
    size = buffer_.size() - used_;
    return buffer_.data() + used_;
}

bool output_byte_stream::write_repeated(unsigned char byte, std::size_t count) {
    while (count > 0) {
        std::size_t room = 0;
        unsigned char* to = space(room);
        if (to == nullptr) {
            return false;
        }
        const std::size_t chunk = std::min(count, room);
        std::memset(to, byte, chunk);
        used_ += chunk;
        count -= chunk;
    }
    return !failed_;
}

bool output_byte_stream::flush() {
    return drain();
}

}  // namespace vostrel
