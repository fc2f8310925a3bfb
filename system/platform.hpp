#pragma once

// Which platform's rules the driver applies: the portable rules take it as
// a parameter, so that the tests can ask for either.

namespace vostrel {

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

}  // namespace vostrel
