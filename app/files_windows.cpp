#include <algorithm>
#include <cwctype>
#include <string>

#include "app/files.hpp"
#include "app/interrupt.hpp"
#include "app/temporary_name.hpp"
#include "app/windows_text.hpp"

namespace vostrel {
namespace {

// What Windows knows of an open file on a disk; false for a console, pipe
// or device.
bool disk_file_info(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileType(handle) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(handle, &info) != 0;
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// CON, NUL, COM1 and the like name devices in every folder, with or
// without an extension; writing "to" one would not make a file.
bool is_device_name(const std::filesystem::path& path) {
    std::wstring leaf = path.filename().wstring();
    leaf = leaf.substr(0, leaf.find(L'.'));
    while (!leaf.empty() && (leaf.back() == L' ' || leaf.back() == L':')) {
        leaf.pop_back();
    }
    for (wchar_t& c : leaf) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : fixed) {
        if (leaf == name) {
            return true;
        }
    }
    if (leaf.size() == 4 && (leaf.compare(0, 3, L"COM") == 0 || leaf.compare(0, 3, L"LPT") == 0)) {
        const wchar_t digit = leaf[3];
        // Windows also reserves the superscript digits 1, 2 and 3.
        return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& name) {
    return widen(name);
}

// ---- input_file

struct input_file::impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

input_file::input_file() = default;
input_file::~input_file() {
    close();
}

bool input_file::open(const std::filesystem::path& path) {
    close();
    // A folder fails here too: opening one needs FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    impl_ = std::make_unique<impl>();
    impl_->handle = handle;
    return true;
}

file_identity input_file::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    return impl_ && disk_file_info(impl_->handle, info) ? identity_of(info) : file_identity{};
}

read_result input_file::read_some(unsigned char* buffer, std::size_t size) {
    if (!impl_) {
        return {read_status::error, 0};
    }
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (::ReadFile(impl_->handle, buffer, wanted, &got, nullptr) == 0) {
        // The writer of a pipe has closed its end: that is end of data.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? read_result{read_status::end, 0}
                                                     : read_result{read_status::error, 0};
    }
    if (got == 0) {
        return {read_status::end, 0};
    }
    return {read_status::ok, got};
}

void input_file::close() {
    if (impl_) {
        ::CloseHandle(impl_->handle);
        impl_.reset();
    }
}

// ---- pending_output

struct pending_output::impl {
    std::filesystem::path target;
    std::filesystem::path temporary;
    bool replaces_existing = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

pending_output::pending_output() = default;
pending_output::~pending_output() {
    discard();
}

output_check pending_output::check(const std::filesystem::path& name, const file_identity& rom,
                                   const file_identity& template_file) {
    impl_ = std::make_unique<impl>();
    impl_->target = name;
    if (is_device_name(name)) {
        return output_check::unusable;
    }
    // Opened for its attributes only; folders need the backup flag.
    const HANDLE existing =
        ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? output_check::ok : output_check::unusable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool on_disk = disk_file_info(existing, info);
    ::CloseHandle(existing);
    if (!on_disk) {
        return output_check::unusable;
    }
    const file_identity identity = identity_of(info);
    if (identity.same_as(rom) || identity.same_as(template_file)) {
        return output_check::same_as_input;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return output_check::unusable;
    }
    impl_->replaces_existing = true;
    return output_check::ok;
}

bool pending_output::create() {
    if (!impl_ || impl_->handle != INVALID_HANDLE_VALUE) {
        return false;
    }
    impl_->temporary = create_temporary_beside(impl_->target, [this](const auto& candidate) {
        impl_->handle = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (impl_->handle != INVALID_HANDLE_VALUE) {
            return open_attempt::opened;
        }
        return ::GetLastError() == ERROR_FILE_EXISTS ? open_attempt::name_taken
                                                     : open_attempt::failed;
    });
    return !impl_->temporary.empty();
}

bool pending_output::write_all(const unsigned char* data, std::size_t size) {
    if (!impl_ || impl_->handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (::WriteFile(impl_->handle, data, chunk, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

bool pending_output::commit() {
    if (!impl_ || impl_->handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Before an old file is replaced its successor must be on the disk.
    bool ok = !impl_->replaces_existing || ::FlushFileBuffers(impl_->handle) != 0;
    ok = ::CloseHandle(impl_->handle) != 0 && ok;
    impl_->handle = INVALID_HANDLE_VALUE;
    if (ok && ::MoveFileExW(impl_->temporary.c_str(), impl_->target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        impl_->temporary.clear();
        return true;
    }
    discard();
    return false;
}

void pending_output::discard() {
    if (!impl_) {
        return;
    }
    if (impl_->handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(impl_->handle);
        impl_->handle = INVALID_HANDLE_VALUE;
    }
    if (!impl_->temporary.empty()) {
        ::DeleteFileW(impl_->temporary.c_str());
        impl_->temporary.clear();
    }
}

// ---- process set-up

namespace {

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupt_requested = 1;
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The process ends as soon as this returns: give the copy loop the
        // few seconds Windows allows to remove the temporary file.
        interrupt_requested = 1;
        ::Sleep(5000);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void catch_interrupts() {
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void prepare_process() {
    // No "insert a disk" dialog boxes for a path on an empty drive.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace vostrel
