/*
 * Checks that looks_like_archive knows ZIP, gzip, 7z and RAR data by its opening bytes, and turns
 * down signatures cut short by a byte.
 */
#include "dol/archive_signature.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vostrel {
namespace {

using namespace std::string_literals;

bool archive(const std::string& start) {
    return looks_like_archive(reinterpret_cast<const unsigned char*>(start.data()), start.size());
}

TEST(ArchiveSignature, KnowsTheArchivesRomsComeIn) {
    EXPECT_TRUE(archive("PK\x03\x04rest"));
    EXPECT_TRUE(archive("PK\x05\x06"));
    EXPECT_TRUE(archive("\x1F\x8B"));
    // The s suffix keeps the NUL in the string; a plain literal would end at the first \x00.
    EXPECT_TRUE(archive("7z\xBC\xAF\x27\x1C\x00\x04"s));
    EXPECT_TRUE(archive("Rar!\x1A\x07\x00"s));
    EXPECT_TRUE(archive("Rar!\x1A\x07\x01\x00"s));
}

TEST(ArchiveSignature, TakesAnythingElseForARom) {
    EXPECT_FALSE(archive(""));
    EXPECT_FALSE(archive("PK\x03"));
    EXPECT_FALSE(archive("PK\x07\x08"));
    EXPECT_FALSE(archive("\x1F"));
    EXPECT_FALSE(archive("7z\xBC\xAF\x27"));
    EXPECT_FALSE(archive(std::string("\xF3\xED\x56\x31\x00", 5)));  // a Z80 start: di, im 1
}

}  // namespace
}  // namespace vostrel
