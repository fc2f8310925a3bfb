#include "dol/matching_sink.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/report.hpp"
#include "tests/support/memory_stream.hpp"

namespace vostrel {
namespace {

using bytes = std::vector<unsigned char>;

bytes pattern(std::size_t size) {
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return data;
}

// What is on the disk against what was meant, each a change of the same
// 40 bytes: the source hands them 3 at a time and the sink reads 5 at a
// time, so that every finding falls across the edges of both.
struct match_case {
    const char* name;
    bytes on_disk;
    std::optional<std::uint64_t> difference;
    std::optional<std::uint64_t> ended_at;
    bool more;
    std::size_t fail_at = memory_source::never;
};

void PrintTo(const match_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<match_case> match_cases() {
    const bytes meant = pattern(40);
    bytes flipped = meant;
    flipped[23] ^= 0x01U;
    bytes longer = meant;
    longer.push_back(0);
    return {
        {"same", meant, std::nullopt, std::nullopt, false},
        {"one_byte_differs", flipped, 23, std::nullopt, false},
        {"first_byte_differs", bytes{0xFF}, 0, std::nullopt, false},
        {"shorter", bytes(meant.begin(), meant.begin() + 29), std::nullopt, 29, false},
        {"empty", bytes{}, std::nullopt, 0, false},
        {"longer", longer, std::nullopt, std::nullopt, true},
        {"read_fails", meant, std::nullopt, std::nullopt, false, 17},
    };
}

class MatchingSink : public ::testing::TestWithParam<match_case> {};

TEST_P(MatchingSink, FindsWhereTheDiskDiffers) {
    const match_case& c = GetParam();
    const bytes meant = pattern(40);
    memory_source disk(c.on_disk, 3, c.fail_at);
    matching_sink sink(disk, 5);
    bool all_taken = true;
    // In the pieces an output stream hands over: of every size.
    for (std::size_t at = 0, piece = 1; at < meant.size(); at += piece, ++piece) {
        const std::size_t size = std::min(piece, meant.size() - at);
        all_taken = sink.write_all(meant.data() + at, size) && all_taken;
    }
    sink.finish();
    EXPECT_EQ(sink.first_difference(), c.difference);
    EXPECT_EQ(sink.source_ended_at(), c.ended_at);
    EXPECT_EQ(sink.source_holds_more(), c.more);
    EXPECT_EQ(sink.failed(), c.fail_at != memory_source::never);
    // A difference or a failed read ends the copy; a short source does not,
    // so that the whole size meant is known.
    EXPECT_EQ(all_taken, !c.difference && c.fail_at == memory_source::never);
    if (c.ended_at) {
        EXPECT_EQ(sink.given(), meant.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchingSink, ::testing::ValuesIn(match_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SizeFigure, GivesBytesThenTenthsOfTheLargestUnitBelow1024) {
    const std::pair<std::uint64_t, const char*> figures[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1,023 bytes"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        // Rounds to the nearest tenth, and on into the next unit.
        {(std::uint64_t{1} << 20) - 1, "1.0 MiB"},
        {(std::uint64_t{214} << 20) + (std::uint64_t{300} << 10), "214.3 MiB"},
        {(std::uint64_t{12} << 30) / 10, "1.2 GiB"},
        {std::uint64_t{5} << 40, "5.0 TiB"},
    };
    for (const auto& [size, figure] : figures) {
        EXPECT_EQ(size_figure(size), figure) << size;
    }
}

}  // namespace
}  // namespace vostrel
