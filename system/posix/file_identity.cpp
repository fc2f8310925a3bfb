#include "system/file_identity.hpp"

#include <sys/stat.h>

#include "system/posix/file.hpp"

namespace vostrel {

file_identity identify(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? identity_of(st) : file_identity{};
}

file_identity program_identity() {
    // Looked up once: a batch checks every DOL against it.
    static const file_identity self = identify("/proc/self/exe");
    return self;
}

}  // namespace vostrel
