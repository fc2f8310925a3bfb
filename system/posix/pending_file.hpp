#pragma once

// What a pending output keeps on POSIX beside what every platform keeps.

#include <cstdint>
#include <string>

#include "system/file_identity.hpp"
#include "system/posix/file.hpp"

namespace vostrel {

struct pending_file {
    // The folder the DOL goes into, held open: every step goes through it,
    // so that a folder renamed, or a card unmounted lazily, mid-run still
    // gets its DOL whole or its temporary file removed.
    unique_fd folder;
    bool folder_flushable = false;
    file_identity folder_identity;
    // The temporary file's name and the target's, in that folder.
    std::string temporary;
    std::string name;
    std::uint64_t reserved = 0;
    std::uint64_t flushing_from = 0;  // where writeback has not been started yet

    void delete_temporary() const;
    // Starts the disk's writes of what has been written to `fd` (`written`
    // bytes in all) since the last start, once there is `step` of it: they
    // then overlap with the copy, and with the writing of the DOLs after it.
    void start_writeback(int fd, std::uint64_t written, std::uint64_t step);
};

}  // namespace vostrel
