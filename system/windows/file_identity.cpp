/*
 * Reads the file_identity of a path, or of the running program's own module, through a handle
 * opened for attributes.
 */
#include "system/file_identity.hpp"

#include <windows.h>

#include <optional>

#include "system/paths.hpp"
#include "system/windows/file.hpp"

namespace vostrel {

file_identity identify(const std::filesystem::path& path) {
    const unique_file_handle file = open_for_attributes(path);
    BY_HANDLE_FILE_INFORMATION info{};
    // A path that does not open, or that disk_file_info turns down, gives a default file_identity,
    // not an error.
    return file.valid() && disk_file_info(file.get(), info) ? identity_of(info) : file_identity{};
}

file_identity program_identity() {
    // Looked up once: a batch checks every DOL against it.
    static const file_identity self = [] {
        const std::optional<std::filesystem::path> self_path = module_file_name();
        return self_path ? identify(*self_path) : file_identity{};
    }();
    return self;
}

}  // namespace vostrel
