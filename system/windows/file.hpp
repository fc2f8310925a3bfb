#pragma once

// What the Windows platform files share: an owned HANDLE, what Windows
// knows of an open file, and opening a file or folder for its attributes.

#include <windows.h>

#include <cstdint>
#include <filesystem>

#include "system/file_identity.hpp"
#include "system/paths.hpp"
#include "system/unique_handle.hpp"

namespace vostrel {

struct handle_traits {
    using value_type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool close(HANDLE handle) { return ::CloseHandle(handle) != 0; }
};
using unique_file_handle = unique_handle<handle_traits>;
// An open file, by the name the code both platforms share gives it.
using native_file = unique_file_handle;

// What Windows knows of an open file on a disk; false for a console, pipe
// or device.
inline bool disk_file_info(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileType(handle) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(handle, &info) != 0;
}

inline file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// The file or folder at `path`, opened for its attributes only (folders
// need the backup flag), or an invalid handle with GetLastError() telling
// why.
inline unique_file_handle open_for_attributes(const std::filesystem::path& path) {
    return unique_file_handle(::CreateFileW(
        api_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace vostrel
