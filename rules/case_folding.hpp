#pragma once

// Unicode's simple case folding, from a table made by
// cmake/case_folding.py.

#include <cstdint>

namespace vostrel {

// The code point that `code_point` folds to under Unicode's simple case
// folding (one code point for one, in the same plane); a code point
// without a folding comes back as it is.
std::uint32_t simple_case_folding(std::uint32_t code_point);

}  // namespace vostrel
