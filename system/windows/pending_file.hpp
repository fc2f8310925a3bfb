#pragma once

// What a pending output keeps on Windows beside what every platform keeps.

#include <filesystem>
#include <string>

#include "system/windows/file.hpp"

namespace vostrel {

struct pending_file {
    std::filesystem::path temporary;
    // The temporary file's name as the file calls take it, made up front
    // so that removing it needs no memory.
    std::wstring temporary_api_path;

    void delete_temporary() const;
};

}  // namespace vostrel
