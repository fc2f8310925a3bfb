/*
 * Tells what standard output is attached to and writes bytes to it, fetching the handle anew in
 * each call.
 */
#include "system/standard_output.hpp"

#include <windows.h>

#include <algorithm>

#include "system/windows/file.hpp"

namespace vostrel {

bool standard_output_is_terminal() {
    DWORD mode = 0;
    // GetConsoleMode fails on a file or a pipe, so only a console counts.
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

file_identity standard_output_identity() {
    BY_HANDLE_FILE_INFORMATION info{};
    return disk_file_info(::GetStdHandle(STD_OUTPUT_HANDLE), info) ? identity_of(info)
                                                                   : file_identity{};
}

bool standard_output_sink::write_all(const unsigned char* data, std::size_t size) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (size > 0) {
        // WriteFile counts in a DWORD, so 2.5 GiB takes at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (::WriteFile(out, data, chunk, &put, nullptr) == 0) {
            error_ = last_system_error();
            return false;
        }
        if (put == 0) {
            // Success without progress would loop for ever; error_ stays as it was.
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

}  // namespace vostrel
