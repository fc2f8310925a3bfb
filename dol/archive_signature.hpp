#pragma once

// A ROM is any bytes, but a compressed archive passed in its place is the
// commonest mistake, and a DOL made from one is useless. These are the
// signatures of the archives ROMs are shared in.

#include <cstddef>
#include <cstring>

namespace vostrel {

// True when `data` (the ROM's first bytes) starts like a ZIP, gzip, 7z or
// RAR file.
inline bool looks_like_archive(const unsigned char* data, std::size_t size) {
    struct signature {
        const char* bytes;
        std::size_t size;
    };
    static constexpr signature signatures[] = {
        {"PK\x03\x04", 4},          // ZIP
        {"PK\x05\x06", 4},          // empty ZIP
        {"\x1F\x8B", 2},            // gzip
        {"7z\xBC\xAF\x27\x1C", 6},  // 7z
        {"Rar!\x1A\x07", 6},        // RAR 4 and 5
    };
    for (const signature& s : signatures) {
        if (size >= s.size && std::memcmp(data, s.bytes, s.size) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace vostrel
