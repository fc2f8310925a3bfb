#include "system/wildcards.hpp"

namespace vostrel {

std::vector<std::filesystem::path::string_type> expand_wildcards(
    std::vector<std::filesystem::path::string_type> arguments) {
    return arguments;
}

}  // namespace vostrel
