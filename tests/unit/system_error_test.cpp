#include "app/system_error.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vostrel {
namespace {

TEST(SystemMessage, LosesOnlyWhatEndsIt) {
    // As strerror and FormatMessageW give them.
    EXPECT_EQ(without_message_end("No space left on device"), "No space left on device");
    EXPECT_EQ(without_message_end("There is not enough space on the disk.\r\n"),
              "There is not enough space on the disk");
    EXPECT_EQ(without_message_end("Access is denied. \r\n"), "Access is denied");
    // One period only, and none from inside.
    EXPECT_EQ(without_message_end("Wait..."), "Wait..");
    EXPECT_EQ(without_message_end("The file 1.2 is in use.\n"), "The file 1.2 is in use");
    EXPECT_EQ(without_message_end(" \r\n"), "");
    EXPECT_EQ(without_message_end("."), "");
}

}  // namespace
}  // namespace vostrel
