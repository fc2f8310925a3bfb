#pragma once

// zlib's inflate stream, as both archive readers use it: started when the
// reader is made, ended with it.

#include <zlib.h>

namespace vostrel {

class inflater {
public:
    // `window_bits` as inflateInit2 takes them: negative for raw deflate
    // data, 16 more for gzip's wrapper.
    explicit inflater(int window_bits) : started_(inflateInit2(&stream_, window_bits) == Z_OK) {}
    inflater(const inflater&) = delete;
    inflater& operator=(const inflater&) = delete;
    ~inflater() {
        if (started_) {
            inflateEnd(&stream_);
        }
    }

    // False when zlib could not start the stream (no memory for it).
    bool started() const { return started_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool started_;
};

}  // namespace vostrel
