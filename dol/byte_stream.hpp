#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vostrel {

// What a source can do on one read, and so where a stream stands: bytes
// handed over, the data has ended, or the read failed. Keeping the last two
// apart is the whole point: a read error must never pass for a short file.
enum class read_status { ok, end, failed };

struct read_result {
    read_status status;
    std::size_t count;  // bytes delivered; only meaningful with `ok`
};

// Where bytes come from: a file, a pipe, a block of memory.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Delivers between 1 and `size` bytes (size > 0), or end, or error.
    virtual read_result read_some(unsigned char* buffer, std::size_t size) = 0;
};

// A source whose bytes can be read at any offset, as an archive's
// directory at its end is.
class random_access_source {
public:
    virtual ~random_access_source() = default;
    // Delivers between 1 and `size` bytes (size > 0) from `offset` on, or
    // end when the source ends there, or error.
    virtual read_result read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) = 0;
};

// A source of a size known beforehand, such as a file's size when it was
// opened, that tells bytes which were not there then: a file that shrank or
// grew while it was read would otherwise make a DOL of neither its old nor
// its new bytes. Ending early, or giving a byte past the size, is a failed
// read, and `changed` says why. With no size known it passes reads on.
class sized_source final : public byte_source {
public:
    sized_source(byte_source& source, std::optional<std::uint64_t> size)
        : source_(source), size_(size), left_(size.value_or(0)) {}

    read_result read_some(unsigned char* buffer, std::size_t size) override;
    // Counts from the first byte again, for a source gone back to its start.
    void restart() {
        left_ = size_.value_or(0);
        changed_ = false;
    }
    std::optional<std::uint64_t> size() const { return size_; }
    bool changed() const { return changed_; }

private:
    byte_source& source_;
    std::optional<std::uint64_t> size_;
    std::uint64_t left_;
    bool changed_ = false;
};

// Where bytes go. `write_all` either writes every byte or reports failure.
class byte_sink {
public:
    virtual ~byte_sink() = default;
    virtual bool write_all(const unsigned char* data, std::size_t size) = 0;
};

// An input's own buffer only holds look-ahead (the header, the byte that
// tells a ROM was cut): bulk bytes go straight into the output's buffer.
// One page is enough, and a small input touches no more memory than that.
inline constexpr std::size_t input_buffer_size = 4096;
// The output's buffer when the output's size is not known: big enough that
// a write costs little per byte, small enough to stay in the CPU's cache.
inline constexpr std::size_t output_buffer_size = std::size_t{256} * 1024;

// The output's buffer for `total` bytes of output. Every page of a buffer
// costs a fault the first time it is touched, which for an output of a
// megabyte or two is a good part of the run; a large output is written
// faster in larger pieces. Memory stays bounded whatever the size.
constexpr std::size_t output_buffer_size_for(std::uint64_t total) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    if (total <= 4 * mib) {
        return std::size_t{64} * 1024;
    }
    return total < 32 * mib ? output_buffer_size : std::size_t{1024} * 1024;
}

// A buffer that starts on a page boundary. The kernel copies file data into
// and out of such a buffer several times faster than into one that merely
// has malloc's 16-byte alignment. Its memory is not cleared: pages are
// touched only when bytes land in them.
class page_buffer {
public:
    explicit page_buffer(std::size_t size);
    ~page_buffer();
    page_buffer(const page_buffer&) = delete;
    page_buffer& operator=(const page_buffer&) = delete;

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    unsigned char& operator[](std::size_t i) { return data_[i]; }

private:
    static constexpr std::size_t alignment = 4096;
    std::size_t size_;
    // A plain block a page larger than needed, aligned by hand: aligned
    // allocations leave gaps in the heap that the next one cannot reuse, so
    // a run that makes many DOLs would grow by every buffer it takes and
    // gives back. The page of slack is never touched and costs no memory.
    std::unique_ptr<unsigned char[]> block_;
    unsigned char* data_;
};

// Buffered reading with one byte of look-ahead, plus direct access to the
// buffer so that bulk copies need no call per byte.
class input_byte_stream {
public:
    explicit input_byte_stream(byte_source& source, std::size_t buffer_size = input_buffer_size);

    static constexpr int end_of_stream = -1;

    // The next byte without taking it, or `end_of_stream` at end of data or
    // after a failure (`state()` tells which).
    int peek();
    // Takes the next byte, or returns `end_of_stream` as `peek` does.
    int take();

    // Buffered bytes not yet taken.
    const unsigned char* data() const { return buffer_.data() + begin_; }
    std::size_t available() const { return end_ - begin_; }
    // Takes `count` buffered bytes (count <= available()).
    void consume(std::size_t count) { begin_ += count; }

    // When the buffer is empty, reads at most `limit` more bytes from the
    // source (never more, so a caller can leave the rest of a source
    // unread). Returns true while bytes are available.
    bool refill(std::size_t limit = static_cast<std::size_t>(-1));

    // Buffers at least `count` bytes (no more than the buffer holds),
    // reading as often as the source needs: a pipe may hand them over a
    // few at a time. True once they are there; false when the source ended
    // or failed first, with what it gave still buffered.
    bool look_ahead(std::size_t count);

    // With nothing buffered, reads up to `size` bytes from the source
    // straight into `destination`, sparing a copy. Returns the count, 0 at
    // end of data or on failure (`state()` tells which).
    std::size_t read_direct(unsigned char* destination, std::size_t size);

    // `ok` until the source ends or fails.
    read_status state() const { return state_; }

private:
    byte_source& source_;
    page_buffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    read_status state_ = read_status::ok;
};

// Buffered writing. After the first failed write every later one fails
// too, so a caller can check once at a convenient point.
class output_byte_stream {
public:
    explicit output_byte_stream(byte_sink& sink, std::size_t buffer_size = output_buffer_size);

    bool write(const unsigned char* data, std::size_t size);
    bool write_repeated(unsigned char byte, std::size_t count);
    // Hands every buffered byte to the sink.
    bool flush();

    // The buffer's free space (after handing a full buffer to the sink),
    // where every write lands and a source may read into directly; null
    // once writing has failed. `advance` then counts the bytes placed there.
    unsigned char* space(std::size_t& size);
    void advance(std::size_t count) { used_ += count; }

    bool failed() const { return failed_; }

private:
    bool drain();

    byte_sink& sink_;
    page_buffer buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace vostrel
