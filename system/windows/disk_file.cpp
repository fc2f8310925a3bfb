#include "system/disk_file.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "system/paths.hpp"
#include "system/windows/file.hpp"

namespace vostrel {

namespace {

// An unbuffered read takes whole sectors into memory aligned to them: a
// page-aligned mebibyte serves every sector size there is.
constexpr std::size_t unbuffered_block = std::size_t{1} << 20;

HANDLE open_reading(const std::filesystem::path& path, DWORD flags) {
    return ::CreateFileW(api_path(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags,
                         nullptr);
}

}  // namespace

struct disk_file::impl {
    unique_file_handle file;
    std::uint64_t size = 0;
    system_error_code error;
    // Only for a file read past the system's cache.
    std::unique_ptr<page_buffer> block;
    std::size_t begin = 0;
    std::size_t end = 0;
};

opened_disk_file disk_file::open(const std::filesystem::path& path) {
    opened_disk_file opened;
    // Past the cache where the file system allows it; some (a network
    // share, a RAM disk) refuse, and are read as usual.
    bool unbuffered = true;
    HANDLE handle = open_reading(path, FILE_FLAG_NO_BUFFERING);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        unbuffered = false;
        handle = open_reading(path, 0);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        opened.error = last_system_error();
        opened.missing = opened.error.value == ERROR_FILE_NOT_FOUND ||
                         opened.error.value == ERROR_PATH_NOT_FOUND;
        return opened;
    }
    unique_file_handle file(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!disk_file_info(file.get(), info)) {
        opened.not_regular = true;
        return opened;
    }
    auto state = std::make_unique<impl>();
    state->file = std::move(file);
    state->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (unbuffered) {
        state->block = std::make_unique<page_buffer>(unbuffered_block);
    }
    opened.file = disk_file(std::move(state));
    return opened;
}

disk_file::disk_file(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
disk_file::disk_file(disk_file&&) noexcept = default;
disk_file& disk_file::operator=(disk_file&&) noexcept = default;
disk_file::~disk_file() = default;

std::uint64_t disk_file::size() const {
    return impl_->size;
}

read_result disk_file::read_some(unsigned char* buffer, std::size_t size) {
    impl& state = *impl_;
    const bool unbuffered = state.block != nullptr;
    if (unbuffered && state.begin < state.end) {
        const std::size_t count = std::min(size, state.end - state.begin);
        std::memcpy(buffer, state.block->data() + state.begin, count);
        state.begin += count;
        return {read_status::ok, count};
    }
    unsigned char* into = unbuffered ? state.block->data() : buffer;
    const DWORD wanted = static_cast<DWORD>(
        unbuffered ? unbuffered_block : std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD got = 0;
    if (::ReadFile(state.file.get(), into, wanted, &got, nullptr) == 0) {
        state.error = last_system_error();
        if (state.error.value == ERROR_HANDLE_EOF) {
            return {read_status::end, 0};
        }
        return {read_status::failed, 0};
    }
    if (got == 0) {
        return {read_status::end, 0};
    }
    if (!unbuffered) {
        return {read_status::ok, got};
    }
    state.begin = 0;
    state.end = got;
    return read_some(buffer, size);
}

system_error_code disk_file::error() const {
    return impl_->error;
}

}  // namespace vostrel
