#include "system/system_error.hpp"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

TEST(SystemMessage, EndsOneLineWithoutItsPeriod) {
    // As strerror and FormatMessageW give them.
    EXPECT_EQ(one_line_message("No space left on device"), "No space left on device");
    EXPECT_EQ(one_line_message("There is not enough space on the disk.\r\n"),
              "There is not enough space on the disk");
    EXPECT_EQ(one_line_message("Access is denied. \r\n"), "Access is denied");
    // One period only, and none from inside.
    EXPECT_EQ(one_line_message("Wait..."), "Wait..");
    EXPECT_EQ(one_line_message("The file 1.2 is in use.\n"), "The file 1.2 is in use");
    // A break inside, of either kind, is one blank.
    EXPECT_EQ(one_line_message("The first line\r\nand the second.\r\n"),
              "The first line and the second");
    EXPECT_EQ(one_line_message("a\nb\rc"), "a b c");
    EXPECT_EQ(one_line_message(" \r\n"), "");
    EXPECT_EQ(one_line_message("."), "");
}

}  // namespace
}  // namespace vostrel
