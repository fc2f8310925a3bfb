#include "system/output_check.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "rules/collection.hpp"
#include "rules/windows_paths.hpp"
#include "system/paths.hpp"
#include "system/windows/file.hpp"
#include "system/windows/file_system.hpp"

namespace vostrel {
namespace {

// Whether the user may write the existing file at `path`, as its ACL and
// read-only attribute say: it is opened for writing, sharing everything,
// and nothing is written. A file in use (a virus scanner or the indexer
// holding it) may be replaced: the move waits for it. One that could not
// be opened for any other reason is kept, and `error` says why.
bool may_write(const std::filesystem::path& path, system_error_code& error) {
    const unique_file_handle probe(
        ::CreateFileW(api_path(path).c_str(), FILE_WRITE_DATA,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe.valid()) {
        return true;
    }
    const system_error_code refused = last_system_error();
    if (refused.value == ERROR_SHARING_VIOLATION) {
        return true;
    }
    error = refused;
    return false;
}

}  // namespace

bool output_name_is_valid(const std::string& utf8) {
    return valid_windows_name(utf8);
}

output_plan check_output(const std::filesystem::path& name, const run_inputs& inputs) {
    output_plan plan;
    plan.target.path = name;
    // Past that length Windows reports the name as not found, or not
    // valid, which says nothing of what is wrong with it.
    if (file_name_of(name.native(), true).size() > windows_name_max_units) {
        plan.verdict = output_check::name_too_long;
        return plan;
    }
    const unique_file_handle existing = open_for_attributes(name);
    if (!existing.valid()) {
        const system_error_code error = last_system_error();
        // Nothing is under the name. A folder on the way that is missing
        // is for the creation to find (a dry run's folder is still to be
        // made).
        if (error.value == ERROR_FILE_NOT_FOUND || error.value == ERROR_PATH_NOT_FOUND) {
            plan.verdict = output_check::ok;
        } else {
            plan.error = error;
            plan.name_taken = true;
        }
        return plan;
    }
    plan.name_taken = true;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!disk_file_info(existing.get(), info)) {
        return plan;
    }
    const file_identity identity = identity_of(info);
    if (inputs.first_that_is(identity)) {
        plan.verdict = output_check::same_as_input;
        return plan;
    }
    if (identity.same_as(program_identity())) {
        plan.verdict = output_check::is_program;
        return plan;
    }
    if (std::optional<std::filesystem::path> other = long_name_behind(name)) {
        plan.verdict = output_check::short_name_of_another;
        plan.long_name = std::move(*other);
        return plan;
    }
    // A folder is never replaced, as on POSIX; Windows would not open one
    // for writing either, and its word for that is the reason.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        plan.error.value = ERROR_ACCESS_DENIED;
        return plan;
    }
    if (!may_write(name, plan.error)) {
        return plan;
    }
    // Windows keeps anyone from writing a read-only file, which the probe
    // has told: should it have let the write through, the attribute says
    // the same.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        plan.error.value = ERROR_ACCESS_DENIED;
        return plan;
    }
    plan.target.replaces_existing = true;
    plan.target.existing = identity;
    plan.target.existing_size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    plan.verdict = output_check::ok;
    return plan;
}

}  // namespace vostrel
