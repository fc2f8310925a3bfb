#pragma once

// Inside system/ only: the state of a pending output. What every platform
// keeps is here; the platform's own (pending_file) is the base, which
// names the temporary file `temporary`, empty once the file is gone or has
// become the DOL, and removes it with `delete_temporary`.

#include <cstdint>

#include "system/intrusive_list.hpp"
#include "system/output_check.hpp"
#include "system/pending_output.hpp"
#include "system/system_error.hpp"
#ifdef _WIN32
#include "system/windows/pending_file.hpp"
#else
#include "system/posix/pending_file.hpp"
#endif

namespace vostrel {

struct pending_output::impl : pending_file {
    output_target target;
    native_file file;
    std::uint64_t written = 0;
    bool name_taken = false;
    system_error_code error;
    // The pending outputs whose temporary files are still there.
    impl* previous = nullptr;
    impl* next = nullptr;
    static intrusive_list<impl> live;

    // Closes and removes the temporary file, if it is still there. Needs no
    // memory, so that a run out of it can call it too.
    void remove_temporary();
    // The temporary file has been moved over the target: there is nothing
    // left to remove.
    void forget_temporary();
};

}  // namespace vostrel
