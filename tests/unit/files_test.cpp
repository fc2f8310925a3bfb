#include "app/files.hpp"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

// The Windows rule for an existing output, decided from what opening it for
// writing said. Wine has no ACLs to deny a write, so the decision is
// checked here rather than end to end.
TEST(ExistingOutput, IsReplacedOnlyWhenTheUserMayWriteIt) {
    struct {
        write_open probe;
        bool replaced;
    } const cases[] = {
        {write_open::opened, true},
        // A virus scanner holding the file: the move waits for it.
        {write_open::in_use, true},
        {write_open::denied, false},
        {write_open::failed, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_replace(c.probe), c.replaced) << static_cast<int>(c.probe);
    }
}

}  // namespace
}  // namespace vostrel
