#pragma once

// Inside system/ only: the state of an input file, the same on both
// platforms but for the kind of handle.

#include "system/input_file.hpp"
#include "system/system_error.hpp"
#ifdef _WIN32
#include "system/windows/file.hpp"
#else
#include "system/posix/file.hpp"
#endif

namespace vostrel {

struct input_file::impl {
    native_file file;
    system_error_code error;
};

}  // namespace vostrel
