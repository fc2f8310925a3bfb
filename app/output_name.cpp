/*
 * Looks for ASCII control bytes in UTF-8; without the cast, bytes from 0x80 up could be negative
 * and count.
 */
#include "app/output_name.hpp"

namespace vostrel {
namespace {

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

}  // namespace

bool has_control_character(std::string_view utf8) {
    for (const char c : utf8) {
        if (is_control(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

}  // namespace vostrel
