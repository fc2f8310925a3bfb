#include "dol/gzip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "dol/inflater.hpp"

namespace vostrel {
namespace {

// zlib reads the gzip header, inflates, and checks each member's trailer:
// a CRC-32 or a length that does not match fails as bad data does.
class gzip_rom final : public archive_rom {
public:
    explicit gzip_rom(input_byte_stream& compressed) : compressed_(compressed) {}

    // gzip says a member's length only after its data.
    std::optional<std::uint64_t> size() const override { return std::nullopt; }

    read_result read_some(unsigned char* buffer, std::size_t size) override {
        if (fault_ != archive_fault::none) {
            return {read_status::failed, 0};
        }
        if (ended_) {
            return {read_status::end, 0};
        }
        if (!inflater_.started()) {
            return fail(archive_fault::damaged);
        }
        z_stream& stream = inflater_.stream();
        stream.next_out = buffer;
        stream.avail_out =
            static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        const std::size_t room = stream.avail_out;
        for (;;) {
            if (compressed_.available() == 0 && !compressed_.refill()) {
                if (compressed_.state() == read_status::failed) {
                    return fail(archive_fault::read_failed);
                }
                // The data ends: well after a whole member, not inside one.
                if (place_ == place::in_member) {
                    return fail(archive_fault::damaged);
                }
                ended_ = true;
                return {read_status::end, 0};
            }
            // Zero bytes after the last member, as some tools pad a file
            // to a block, are no member; gzip itself passes over them.
            if (place_ == place::padding ||
                (place_ == place::between_members && compressed_.data()[0] == 0)) {
                place_ = place::padding;
                const unsigned char* data = compressed_.data();
                if (std::any_of(data, data + compressed_.available(),
                                [](unsigned char byte) { return byte != 0; })) {
                    return fail(archive_fault::damaged);
                }
                compressed_.consume(compressed_.available());
                continue;
            }
            place_ = place::in_member;
            stream.next_in = compressed_.data();
            stream.avail_in = static_cast<uInt>(
                std::min<std::size_t>(compressed_.available(), std::numeric_limits<uInt>::max()));
            const uInt offered = stream.avail_in;
            const int status = inflate(&stream, Z_NO_FLUSH);
            compressed_.consume(offered - stream.avail_in);
            if (status == Z_STREAM_END) {
                // Another member may follow: its bytes are the same ROM's.
                place_ = place::between_members;
                if (inflateReset(&stream) != Z_OK) {
                    return fail(archive_fault::damaged);
                }
            } else if (status != Z_OK) {
                return fail(archive_fault::damaged);
            }
            const std::size_t produced = room - stream.avail_out;
            if (produced > 0) {
                return {read_status::ok, produced};
            }
        }
    }

private:
    input_byte_stream& compressed_;
    // 16 + the largest window: gzip's wrapper, not zlib's.
    inflater inflater_{16 + MAX_WBITS};
    // Where the next compressed byte stands. Before the first member's
    // first byte, the data may not end.
    enum class place { in_member, between_members, padding };
    place place_ = place::in_member;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<archive_rom> open_gzip_rom(input_byte_stream& compressed) {
    return std::make_unique<gzip_rom>(compressed);
}

}  // namespace vostrel
