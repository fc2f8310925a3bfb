#include "app/output_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vostrel {
namespace {

TEST(ControlCharacters, AreFoundAnywhereButPrintableTextPasses) {
    EXPECT_TRUE(has_control_character(std::string("a\0b", 3)));
    EXPECT_TRUE(has_control_character("\x1F"));
    EXPECT_TRUE(has_control_character("x\x7F"));
    EXPECT_FALSE(has_control_character("x y~\xC3\xA9\xE2\x82\xAC"));
}

}  // namespace
}  // namespace vostrel
