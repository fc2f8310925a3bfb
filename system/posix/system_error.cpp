#include "system/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace vostrel {

system_error_code last_system_error() {
    return {static_cast<unsigned long>(errno)};
}

std::string system_message(system_error_code error) {
    // The run never sets a locale, so this is the C locale's English.
    return one_line_message(std::strerror(static_cast<int>(error.value)));
}

}  // namespace vostrel
