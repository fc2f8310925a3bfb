#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "app/collection.hpp"
#include "app/files.hpp"
#include "app/process.hpp"
#include "app/temporary_file.hpp"
#include "app/text.hpp"
#include "app/unique_handle.hpp"
#include "app/windows_paths.hpp"
#include "app/windows_text.hpp"

namespace vostrel {
namespace {

struct handle_traits {
    using value_type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool close(HANDLE handle) { return ::CloseHandle(handle) != 0; }
};
using unique_file_handle = unique_handle<handle_traits>;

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

// The path as the file calls take it: absolute paths of MAX_PATH
// characters or more, and relative ones that become so, in the extended
// form (\\?\C:\...), which has no length limit; shorter ones as they are.
std::wstring api_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    const DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed < MAX_PATH) {
        return text;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return text;
    }
    full.resize(length);
    return extended_length_path(full);
}

// The file or folder at `path`, opened for its attributes only (folders
// need the backup flag), or an invalid handle with GetLastError() telling
// why.
unique_file_handle open_for_attributes(const std::filesystem::path& path) {
    return unique_file_handle(::CreateFileW(
        api_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A scanner or the indexer that opens a freshly written file holds it for
// a moment; the move waits for it rather than give up at once.
bool move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = api_path(from);
    const std::wstring target = api_path(to);
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 20) {
            return false;
        }
        ::Sleep(100);
    }
}

}  // namespace

std::optional<std::filesystem::path> program_folder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

namespace {

file_identity look_up_program() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        if (length < name.size()) {
            name.resize(length);
            return identify(name);
        }
        name.resize(name.size() * 2);
    }
}

}  // namespace

file_identity program_identity() {
    // Looked up once: a batch checks every DOL against it.
    static const file_identity self = look_up_program();
    return self;
}

bool same_entry_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b) {
    const native_view first = file_name_of(a.native());
    const native_view second = file_name_of(b.native());
    return ::CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL &&
           identify(folder_of(a)).same_as(identify(folder_of(b)));
}

std::filesystem::path path_from_utf8(const std::string& name) {
    return widen(name);
}

std::optional<std::string> utf8_from_path(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

std::string printable(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) {
        return {};
    }
    // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
    const int size = static_cast<int>(wide.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

bool output_name_is_valid(const std::string& utf8) {
    return valid_windows_name(utf8);
}

file_identity identify(const std::filesystem::path& path) {
    const unique_file_handle file = open_for_attributes(path);
    BY_HANDLE_FILE_INFORMATION info{};
    return file.valid() && disk_file_info(file.get(), info) ? identity_of(info) : file_identity{};
}

bool make_folder(const std::filesystem::path& folder) {
    const std::wstring path = api_path(folder);
    const auto is_folder = [](DWORD attributes) {
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    if (const DWORD attributes = ::GetFileAttributesW(path.c_str());
        attributes != INVALID_FILE_ATTRIBUTES) {
        return is_folder(attributes);
    }
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !make_folder(parent)) {
        return false;
    }
    // Another program may make it at the same moment; a folder is a folder.
    return ::CreateDirectoryW(path.c_str(), nullptr) != 0 ||
           is_folder(::GetFileAttributesW(path.c_str()));
}

namespace {

// The files in `folder` (empty, or ending in a separator or a drive's
// colon) whose names match `pattern`, in name order.
std::vector<std::wstring> files_matching(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::wstring> found;
    // A wildcard in a folder's name is no Windows name: that matches nothing.
    if (folder.find_first_of(L"*?") != std::wstring::npos) {
        return found;
    }
    // Every entry of the folder, matched here against its long name only:
    // Windows's own matching would also look at 8.3 short names, where
    // "*.sms" takes "game.smsx" (GAME~1.SMS).
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW(api_path(folder + L"*").c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    const auto same_letter = [](wchar_t a, wchar_t b) {
        return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
    };
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            matches_wildcard(std::wstring_view(pattern), std::wstring_view(entry.cFileName),
                             same_letter)) {
            found.push_back(folder + entry.cFileName);
        }
    } while (::FindNextFileW(search, &entry) != 0);
    ::FindClose(search);
    // Name order as Explorer's "Name" column has it, without its numbers
    // rule: letters in any case alike. All share the folder, so whole paths
    // sort as their names do.
    std::sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
        const int order = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                 static_cast<int>(b.size()), TRUE);
        return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && a < b);
    });
    return found;
}

}  // namespace

std::vector<std::wstring> expand_wildcards(std::vector<std::wstring> arguments) {
    std::vector<std::wstring> roms;
    roms.reserve(arguments.size());
    for (std::wstring& argument : arguments) {
        const std::size_t last = argument.find_last_of(L"\\/:");
        const std::size_t name = last == std::wstring::npos ? 0 : last + 1;
        std::vector<std::wstring> found;
        if (argument.find_first_of(L"*?", name) != std::wstring::npos) {
            found = files_matching(argument.substr(0, name), argument.substr(name));
        }
        if (found.empty()) {
            roms.push_back(std::move(argument));
        } else {
            std::move(found.begin(), found.end(), std::back_inserter(roms));
        }
    }
    return roms;
}

// ---- input_file

struct input_file::impl {
    unique_file_handle handle;
};

input_file::input_file(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
input_file::input_file(input_file&&) noexcept = default;
input_file& input_file::operator=(input_file&&) noexcept = default;
input_file::~input_file() = default;

std::optional<input_file> input_file::open(const std::filesystem::path& path, bool* missing) {
    // A folder fails here too: opening one needs FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE handle = ::CreateFileW(api_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (missing != nullptr) {
        *missing = handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    return input_file(std::make_unique<impl>(impl{unique_file_handle(handle)}));
}

file_identity input_file::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    return disk_file_info(impl_->handle.get(), info) ? identity_of(info) : file_identity{};
}

std::optional<std::uint64_t> input_file::size() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!disk_file_info(impl_->handle.get(), info)) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool input_file::rewind() {
    // Seeking means nothing on a pipe or a console, so only files are asked.
    LARGE_INTEGER start{};
    return ::GetFileType(impl_->handle.get()) == FILE_TYPE_DISK &&
           ::SetFilePointerEx(impl_->handle.get(), start, nullptr, FILE_BEGIN) != 0;
}

read_result input_file::read_some(unsigned char* buffer, std::size_t size) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    // A pipe or a stalled share may block here; an interrupt cancels it.
    if (!begin_blocking_read()) {
        return {read_status::failed, 0};
    }
    const BOOL ok = ::ReadFile(impl_->handle.get(), buffer, wanted, &got, nullptr);
    end_blocking_read();
    if (ok == 0) {
        // The writer of a pipe has closed its end: that is end of data.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? read_result{read_status::end, 0}
                                                     : read_result{read_status::failed, 0};
    }
    if (got == 0) {
        return {read_status::end, 0};
    }
    return {read_status::ok, got};
}

// ---- the output

namespace {

// Opens the existing file for writing, sharing everything, to learn
// whether its ACL or its read-only attribute lets the user write it.
write_open probe_for_writing(const std::filesystem::path& path) {
    const unique_file_handle probe(
        ::CreateFileW(api_path(path).c_str(), FILE_WRITE_DATA,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe.valid()) {
        return write_open::opened;
    }
    switch (::GetLastError()) {
    case ERROR_ACCESS_DENIED:
        return write_open::denied;
    case ERROR_SHARING_VIOLATION:
        return write_open::in_use;
    default:
        return write_open::failed;
    }
}

}  // namespace

output_plan check_output(const std::filesystem::path& name, const std::vector<run_input>& inputs) {
    output_plan plan;
    plan.target.path = name;
    const unique_file_handle existing = open_for_attributes(name);
    if (!existing.valid()) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
            plan.verdict = output_check::ok;
        }
        return plan;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!disk_file_info(existing.get(), info)) {
        return plan;
    }
    const file_identity identity = identity_of(info);
    for (const run_input& input : inputs) {
        if (identity.same_as(input.identity)) {
            plan.verdict = output_check::same_as_input;
            return plan;
        }
    }
    if (identity.same_as(program_identity())) {
        plan.verdict = output_check::is_program;
        return plan;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
        !may_replace(probe_for_writing(name))) {
        return plan;
    }
    plan.target.replaces_existing = true;
    plan.target.existing = identity;
    plan.verdict = output_check::ok;
    return plan;
}

struct pending_output::impl {
    output_target target;
    std::filesystem::path temporary;
    // The temporary file's name as the file calls take it, made up front
    // so that removing it needs no memory.
    std::wstring temporary_api_path;
    unique_file_handle handle;

    // Closes and removes the temporary file, if it is still there. Needs no
    // memory, so that a run out of it can call it too.
    void remove_temporary() {
        (void)handle.close();
        if (!temporary.empty()) {
            ::DeleteFileW(temporary_api_path.c_str());
            temporary.clear();
        }
    }
};

pending_output::impl* pending_output::current_ = nullptr;

pending_output::pending_output(std::unique_ptr<impl> state) : impl_(std::move(state)) {
    current_ = impl_.get();
}
pending_output::pending_output(pending_output&&) noexcept = default;
pending_output::~pending_output() {
    if (impl_) {
        discard();
    }
}

std::optional<pending_output> pending_output::create(const output_target& target) {
    auto state = std::make_unique<impl>();
    state->target = target;
    state->temporary = create_temporary_beside(target.path, [&state](const auto& candidate) {
        HANDLE handle = ::CreateFileW(api_path(candidate).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            state->handle = unique_file_handle(handle);
            return open_attempt::opened;
        }
        return ::GetLastError() == ERROR_FILE_EXISTS ? open_attempt::name_taken
                                                     : open_attempt::failed;
    });
    if (state->temporary.empty()) {
        return std::nullopt;
    }
    state->temporary_api_path = api_path(state->temporary);
    return pending_output(std::move(state));
}

file_identity pending_output::identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    return disk_file_info(impl_->handle.get(), info) ? identity_of(info) : file_identity{};
}

void pending_output::reserve(std::uint64_t size) {
    // NTFS frees what is not used when the file is closed.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    (void)::SetFileInformationByHandle(impl_->handle.get(), FileAllocationInfo, &allocation,
                                       sizeof allocation);
}

bool pending_output::write_all(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (::WriteFile(impl_->handle.get(), data, chunk, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

bool pending_output::commit() {
    // Before an old file is replaced its successor must be on the disk.
    bool ok = !impl_->target.replaces_existing || ::FlushFileBuffers(impl_->handle.get()) != 0;
    ok = impl_->handle.close() && ok;
    // The flush may take seconds: Ctrl-C during it still means the user
    // wants no DOL.
    if (ok && interrupt_requested == 0 && move_over(impl_->temporary, impl_->target.path)) {
        impl_->temporary.clear();
        current_ = nullptr;
        return true;
    }
    discard();
    return false;
}

void pending_output::discard() {
    impl_->remove_temporary();
    if (current_ == impl_.get()) {
        current_ = nullptr;
    }
}

void pending_output::discard_current() {
    if (current_ != nullptr) {
        current_->remove_temporary();
        current_ = nullptr;
    }
}

}  // namespace vostrel
