#include "system/pending_output.hpp"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "system/paths.hpp"
#include "system/pending_output_impl.hpp"
#include "system/temporary_file.hpp"
#include "system/windows/file.hpp"

namespace vostrel {
namespace {

// A scanner or the indexer that opens a freshly written file holds it for
// a moment; the move waits for it rather than give up at once. Under -n
// nothing is replaced: a file under the name makes the move fail, and
// `taken` tells. On failure the last attempt's error is left in `error`.
bool move_over(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
               bool& taken, system_error_code& error) {
    const std::wstring source = api_path(from);
    const std::wstring target = api_path(to);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(), flags) != 0) {
            return true;
        }
        error = last_system_error();
        if (!replace && (error.value == ERROR_ALREADY_EXISTS || error.value == ERROR_FILE_EXISTS)) {
            taken = true;
            return false;
        }
        if ((error.value != ERROR_SHARING_VIOLATION && error.value != ERROR_ACCESS_DENIED) ||
            attempt == 20) {
            return false;
        }
        ::Sleep(100);
    }
}

}  // namespace

void pending_file::delete_temporary() const {
    ::DeleteFileW(temporary_api_path.c_str());
}

created_output pending_output::create(const output_target& target) {
    auto state = std::make_unique<impl>();
    state->target = target;
    system_error_code failure;
    state->temporary =
        create_temporary_beside(target.path, [&state, &failure](const auto& candidate) {
            HANDLE handle = ::CreateFileW(api_path(candidate).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                state->file = unique_file_handle(handle);
                return open_attempt::opened;
            }
            const system_error_code refused = last_system_error();
            if (refused.value == ERROR_FILE_EXISTS) {
                return open_attempt::name_taken;
            }
            failure = refused;
            return open_attempt::failed;
        });
    if (state->temporary.empty()) {
        return {std::nullopt, failure};
    }
    state->temporary_api_path = api_path(state->temporary);
    return {pending_output(std::move(state)), {}};
}

file_identity pending_output::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    return disk_file_info(impl_->file.get(), info) ? identity_of(info) : file_identity{};
}

void pending_output::reserve(std::uint64_t size) {
    // NTFS frees what is not used when the file is closed.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    (void)::SetFileInformationByHandle(impl_->file.get(), FileAllocationInfo, &allocation,
                                       sizeof allocation);
}

bool pending_output::write_all(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (::WriteFile(impl_->file.get(), data, chunk, &put, nullptr) == 0) {
            impl_->error = last_system_error();
            return false;
        }
        if (put == 0) {
            return false;  // no progress: retrying would spin for ever
        }
        data += put;
        size -= put;
        impl_->written += put;
    }
    return true;
}

bool pending_output::finish_writing() {
    // Windows starts no write-back on request: the flush does it all.
    return true;
}

bool pending_output::flush() {
    return keeping_first_error(::FlushFileBuffers(impl_->file.get()) != 0, impl_->error);
}

bool pending_output::take_name() {
    // The move is written through: the name is on the disk when it returns.
    if (keeping_first_error(impl_->file.close(), impl_->error) &&
        move_over(impl_->temporary, impl_->target.path, !impl_->target.keep_existing,
                  impl_->name_taken, impl_->error)) {
        impl_->forget_temporary();
        return true;
    }
    discard();
    return false;
}

bool pending_output::same_folder_as(const pending_output& other) const {
    (void)other;
    return true;
}

bool pending_output::flush_folder() {
    return true;
}

}  // namespace vostrel
