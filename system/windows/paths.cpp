#include "system/paths.hpp"

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "rules/text.hpp"
#include "rules/windows_paths.hpp"
#include "system/windows/text.hpp"

namespace vostrel {

std::filesystem::path path_from_utf8(const std::string& name) {
    return widen(name);
}

std::optional<std::string> utf8_from_path(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

std::string printable(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return escaped_for_console(std::u16string_view(std::u16string(wide.begin(), wide.end())));
}

namespace {

// What GetFullPathNameW makes of `path`, or nothing when it fails.
std::optional<std::wstring> full_path(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    full.resize(length);
    return full;
}

}  // namespace

std::wstring api_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty() || is_literal_path(std::wstring_view(text))) {
        return text;
    }
    // Only the folder part is made absolute: GetFullPathNameW would turn a
    // file named "nul.sms" or "COM1" into the device. The extended form
    // keeps CreateFileW from doing the same, and has no length limit.
    const absolute_parts parts = parts_to_make_absolute(text);
    const std::optional<std::wstring> folder = full_path(parts.folder);
    if (!folder) {
        return text;
    }
    return extended_length_path(joined_path(*folder, parts.name));
}

namespace {

bool is_folder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates `folder`, which is not there, after its parents that are not. A
// parent that is there but is no folder is left for CreateDirectoryW to
// refuse, which says why.
step_outcome create_folder(const std::filesystem::path& folder) {
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder &&
        ::GetFileAttributesW(api_path(parent).c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (step_outcome made = create_folder(parent); !made.done) {
            return made;
        }
    }
    const std::wstring path = api_path(folder);
    if (::CreateDirectoryW(path.c_str(), nullptr) != 0) {
        return {true, {}};
    }
    const system_error_code refused = last_system_error();
    // Another program may make it at the same moment; a folder is a folder.
    if (is_folder(::GetFileAttributesW(path.c_str()))) {
        return {true, {}};
    }
    return {false, refused};
}

}  // namespace

step_outcome make_folder(const std::filesystem::path& folder) {
    if (const DWORD attributes = ::GetFileAttributesW(api_path(folder).c_str());
        attributes != INVALID_FILE_ATTRIBUTES) {
        return {is_folder(attributes), {}};
    }
    return create_folder(folder);
}

std::optional<std::filesystem::path> module_file_name() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

std::optional<std::filesystem::path> program_folder() {
    std::optional<std::filesystem::path> self = module_file_name();
    if (!self) {
        return std::nullopt;
    }
    return self->parent_path();
}

std::filesystem::path::string_type environment_value(const char* name) {
    std::wstring wide_name;
    for (const char* c = name; *c != '\0'; ++c) {
        wide_name.push_back(static_cast<wchar_t>(*c));
    }
    // The wide environment: the narrow one holds the ANSI code page only.
    const wchar_t* value = ::_wgetenv(wide_name.c_str());
    return value == nullptr ? std::wstring() : std::wstring(value);
}

}  // namespace vostrel
