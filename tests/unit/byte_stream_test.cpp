#include "dol/byte_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/memory_stream.hpp"

namespace vostrel {
namespace {

using bytes = std::vector<unsigned char>;

TEST(InputByteStream, PeekDoesNotTakeAndEndIsNotAnError) {
    memory_source source({1, 2});
    // A buffer of one byte makes the second byte need a refill of its own.
    input_byte_stream in(source, 1);
    EXPECT_EQ(in.peek(), 1);
    EXPECT_EQ(in.take(), 1);
    EXPECT_EQ(in.take(), 2);
    EXPECT_EQ(in.peek(), input_byte_stream::end_of_stream);
    EXPECT_EQ(in.state(), read_status::end);
}

TEST(InputByteStream, ReadErrorIsToldApartFromEnd) {
    memory_source source({1, 2, 3}, memory_source::never, 2);
    input_byte_stream in(source);
    EXPECT_EQ(in.take(), 1);
    EXPECT_EQ(in.take(), 2);
    // peek() gives the same value for a failure as for the end; only state() tells them apart.
    EXPECT_EQ(in.peek(), input_byte_stream::end_of_stream);
    EXPECT_EQ(in.state(), read_status::failed);
}

TEST(InputByteStream, RefillNeverAsksForMoreThanTheLimit) {
    memory_source source(bytes(100, 7));
    input_byte_stream in(source, 64);
    ASSERT_TRUE(in.refill(10));
    EXPECT_EQ(in.available(), 10u);
    EXPECT_EQ(source.position(), 10u);
}

// A pipe hands its bytes over a few at a time: looking ahead gathers them,
// keeps what was taken taken, and keeps a short source's bytes.
TEST(InputByteStream, LookAheadGathersSmallReads) {
    bytes data(20);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i);
    }
    memory_source source(data, 3);
    input_byte_stream in(source, 16);
    EXPECT_EQ(in.take(), 0);
    ASSERT_TRUE(in.look_ahead(12));
    EXPECT_GE(in.available(), 12u);
    EXPECT_EQ(bytes(in.data(), in.data() + 12), bytes(data.begin() + 1, data.begin() + 13));
    // A source that ends first keeps its last bytes for the reader.
    in.consume(in.available());
    EXPECT_FALSE(in.look_ahead(16));
    EXPECT_EQ(in.state(), read_status::end);
    EXPECT_EQ(bytes(in.data(), in.data() + in.available()), bytes(data.end() - 5, data.end()));

    memory_source failing(data, 3, 5);
    input_byte_stream broken(failing, 16);
    EXPECT_FALSE(broken.look_ahead(8));
    EXPECT_EQ(broken.available(), 5u);
    EXPECT_EQ(broken.state(), read_status::failed);
}

// Reads every byte of `source` through a small stream: how it ended, and
// how many bytes it gave.
std::pair<read_status, std::size_t> drain(byte_source& source) {
    input_byte_stream in(source, 4);
    std::size_t count = 0;
    while (in.take() != input_byte_stream::end_of_stream) {
        ++count;
    }
    return {in.state(), count};
}

// A file of a known size that gives fewer bytes, or more, changed while it
// was read; one that gives just as many did not, and no size known means
// nothing to hold it to.
TEST(SizedSource, ToldWhenTheBytesAreNotAsManyAsTheSize) {
    struct {
        std::size_t bytes;
        std::optional<std::uint64_t> size;
        read_status end;
        bool changed;
    } const cases[] = {
        {10, 10, read_status::end, false},  {0, 0, read_status::end, false},
        {9, 10, read_status::failed, true}, {11, 10, read_status::failed, true},
        {1, 0, read_status::failed, true},  {25, std::nullopt, read_status::end, false},
    };
    for (const auto& c : cases) {
        memory_source file(bytes(c.bytes, 5), 3);
        sized_source sized(file, c.size);
        const auto [end, count] = drain(sized);
        EXPECT_EQ(end, c.end) << c.bytes;
        EXPECT_EQ(sized.changed(), c.changed) << c.bytes;
        EXPECT_EQ(count, std::min<std::size_t>(c.bytes, c.size.value_or(c.bytes))) << c.bytes;
    }
}

// A file that grows for ever is read one byte past its size, no further.
TEST(SizedSource, ReadsOneBytePastTheSizeAtMostAndCountsAgainAfterARestart) {
    memory_source file(bytes(1000, 1));
    sized_source sized(file, 10);
    drain(sized);
    EXPECT_EQ(file.position(), 11u);
    EXPECT_TRUE(sized.changed());
    // Gone back to its start, the file is counted from its first byte.
    sized.restart();
    EXPECT_FALSE(sized.changed());
    EXPECT_EQ(drain(sized).second, 10u);
}

TEST(OutputByteStream, KeepsOrderAcrossBlocksAndRepeats) {
    memory_sink sink;
    output_byte_stream out(sink, 4);
    const bytes block{10, 11, 12, 13, 14, 15};
    EXPECT_TRUE(out.write(block.data(), 1));
    // Six bytes overfill the four-byte buffer while one byte is still waiting, which must come out
    // first.
    EXPECT_TRUE(out.write(block.data(), block.size()));
    EXPECT_TRUE(out.write_repeated(0xFF, 5));
    EXPECT_TRUE(out.write(block.data(), 2));
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(sink.bytes(),
              (bytes{10, 10, 11, 12, 13, 14, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 10, 11}));
}

TEST(OutputByteStream, FailureIsSticky) {
    memory_sink sink(3);
    output_byte_stream out(sink, 2);
    EXPECT_TRUE(out.write_repeated(0, 3));
    // Five bytes in all against room for three; from here on each call fails.
    EXPECT_FALSE(out.write_repeated(0, 2));
    EXPECT_TRUE(out.failed());
    EXPECT_FALSE(out.write_repeated(1, 1));
    EXPECT_FALSE(out.flush());
}

}  // namespace
}  // namespace vostrel
