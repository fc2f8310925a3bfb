#pragma once

#include <random>
#include <string>

namespace vostrel {

// The temporary output is NAME.vostrel-XXXXXX.tmp beside the output:
// visible and telling, so that a user who finds one left by a killed run
// sees what it is.
inline std::string temporary_leaf(const std::string& base, std::mt19937& random) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string leaf = base;
    leaf += ".vostrel-";
    for (int i = 0; i < 6; ++i) {
        leaf += digits[random() % (sizeof digits - 1)];
    }
    leaf += ".tmp";
    return leaf;
}

}  // namespace vostrel
