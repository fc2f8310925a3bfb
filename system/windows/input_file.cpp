#include "system/input_file.hpp"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "system/input_file_impl.hpp"
#include "system/paths.hpp"
#include "system/process.hpp"
#include "system/windows/file.hpp"

namespace vostrel {

namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

opened_input input_file::open(const std::filesystem::path& path, stream_input /*streams*/) {
    // A folder fails here too: opening one needs FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle = ::CreateFileW(api_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    opened_input opened;
    if (handle == INVALID_HANDLE_VALUE) {
        opened.error = last_system_error();
        opened.missing = opened.error.value == ERROR_FILE_NOT_FOUND;
        return opened;
    }
    unique_file_handle file(handle);
    // A console, a pipe or a serial port (\\.\COM1) would wait for input
    // that may never come: only a file on a disk is read, never a folder.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!disk_file_info(file.get(), info)) {
        opened.not_regular = true;
        // CONIN$ is the console that the DOL's name would be typed at.
        opened.standard_input =
            is_console(file.get()) && is_console(::GetStdHandle(STD_INPUT_HANDLE));
        return opened;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return opened;
    }
    BY_HANDLE_FILE_INFORMATION input{};
    opened.standard_input = disk_file_info(::GetStdHandle(STD_INPUT_HANDLE), input) &&
                            identity_of(input).same_as(identity_of(info));
    opened.file = input_file(std::make_unique<impl>(impl{std::move(file), {}}));
    return opened;
}

file_identity input_file::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    return disk_file_info(impl_->file.get(), info) ? identity_of(info) : file_identity{};
}

std::optional<std::uint64_t> input_file::size() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!disk_file_info(impl_->file.get(), info)) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool input_file::rewind() {
    // Seeking means nothing on a pipe or a console, so only files are asked.
    impl_->error = {};
    if (::GetFileType(impl_->file.get()) != FILE_TYPE_DISK) {
        return false;
    }
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(impl_->file.get(), start, nullptr, FILE_BEGIN) != 0) {
        return true;
    }
    impl_->error = last_system_error();
    return false;
}

namespace {

// One ReadFile, from the handle's position or, given `at`, from its
// offset: on a handle opened for synchronous reads, that is where the read
// starts. `error` takes what the system said of a failure.
read_result read_file(HANDLE handle, unsigned char* buffer, std::size_t size, OVERLAPPED* at,
                      system_error_code& error) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    // A pipe or a stalled share may block here; an interrupt cancels it.
    if (!begin_blocking_read()) {
        error = {};
        return {read_status::failed, 0};
    }
    const BOOL ok = ::ReadFile(handle, buffer, wanted, &got, at);
    const system_error_code failure = ok == 0 ? last_system_error() : system_error_code{};
    end_blocking_read();
    if (ok == 0) {
        // The writer of a pipe has closed its end, or the offset is past
        // the file's end: that is end of data.
        if (failure.value == ERROR_BROKEN_PIPE || failure.value == ERROR_HANDLE_EOF) {
            return {read_status::end, 0};
        }
        error = failure;
        return {read_status::failed, 0};
    }
    if (got == 0) {
        return {read_status::end, 0};
    }
    return {read_status::ok, got};
}

}  // namespace

read_result input_file::read_some(unsigned char* buffer, std::size_t size) {
    return read_file(impl_->file.get(), buffer, size, nullptr, impl_->error);
}

read_result input_file::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return read_file(impl_->file.get(), buffer, size, &at, impl_->error);
}

}  // namespace vostrel
