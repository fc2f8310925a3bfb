#include "system/output_check.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "rules/file_system_names.hpp"
#include "rules/output_name.hpp"
#include "rules/posix_acl.hpp"
#include "system/paths.hpp"
#include "system/posix/file.hpp"
#include "system/posix/file_system.hpp"
#include "system/posix/link_rules.hpp"

namespace vostrel {
namespace {

// The ACL of the open file or folder `fd` kept under `name`; empty when it
// has none or the file system keeps none.
std::string read_acl(int fd, const char* name) {
    std::string acl(1024, '\0');
    for (;;) {
        const ssize_t length = ::fgetxattr(fd, name, acl.data(), acl.size());
        if (length >= 0) {
            acl.resize(static_cast<std::size_t>(length));
            return acl_from_attribute(std::move(acl));
        }
        if (errno != ERANGE || acl.size() >= (std::size_t{1} << 20)) {
            return {};
        }
        acl.resize(acl.size() * 4);
    }
}

// What the folder that is to hold the DOL says of new files, found with
// one open of it.
struct folder_facts {
    // False in an append-only or immutable folder, where the rename and the
    // cleanup would both fail and leave the temporary file behind.
    bool takes_new_files = true;
    // The bits a new file gets when created with 0666. The temporary file
    // is created 0600 and widened to these.
    mode_t new_file_mode = 0;
};

folder_facts look_at_folder(const std::filesystem::path& folder) {
    folder_facts facts;
    const unique_fd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#ifdef __linux__
    // A file system without these flags has neither.
    int flags = 0;
    if (fd.valid() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
        facts.takes_new_files = (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
    }
#endif
    const mode_t umask = ::umask(0);
    ::umask(umask);
    const std::string inherited =
        fd.valid() ? read_acl(fd.get(), default_acl_attribute) : std::string();
    facts.new_file_mode = static_cast<mode_t>(new_file_mode(inherited, umask));
    return facts;
}

}  // namespace

bool output_name_is_valid(const std::string& utf8) {
    return !has_control_character(utf8);
}

output_plan check_output(const std::filesystem::path& name, const run_inputs& inputs) {
    output_plan plan;
    const std::optional<std::filesystem::path> target = follow_links(name);
    if (!target) {
        return plan;
    }
    plan.target.path = *target;
    switch (fit_in_folder(plan.target.path)) {
    case name_fit::not_valid:
        plan.verdict = output_check::name_not_valid;
        return plan;
    case name_fit::too_long:
        plan.verdict = output_check::name_too_long;
        return plan;
    case name_fit::fits:
        break;
    }
    const folder_facts folder = look_at_folder(folder_of(plan.target.path));
    if (!folder.takes_new_files) {
        return plan;
    }
    output_target::posix_rights& rights = plan.target.posix;
    rights.new_file_mode = folder.new_file_mode;
    struct stat st {};
    if (::stat(plan.target.path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            plan.verdict = output_check::ok;
        } else {
            plan.error = last_system_error();
        }
        return plan;
    }
    plan.name_taken = true;
    const file_identity existing = identity_of(st);
    // On FAT and exFAT through FUSE, two spellings of one file report two
    // inode numbers: only the name tells.
    if (inputs.first_that_is(existing) || inputs.has_entry_like(plan.target.path)) {
        plan.verdict = output_check::same_as_input;
        return plan;
    }
    if (existing.same_as(program_identity())) {
        plan.verdict = output_check::is_program;
        return plan;
    }
    if (std::optional<std::filesystem::path> other = long_name_behind(plan.target.path, existing)) {
        plan.verdict = output_check::short_name_of_another;
        plan.long_name = std::move(*other);
        return plan;
    }
    // Renaming over a device, a FIFO or a directory would not write to it
    // but destroy it. A folder is what the system itself would not let a
    // file be written as, and says so.
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            plan.error.value = EISDIR;
        }
        return plan;
    }
    // Opened as the name itself, so the kernel judges the links on the way
    // as well as the file. Nothing is written through it, and with no
    // O_TRUNC the file stays as it is; O_NONBLOCK keeps a lease or a FIFO
    // swapped in meanwhile from holding the run.
    const unique_fd probe(
        open_retrying(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!probe.valid() || ::fstat(probe.get(), &opened) != 0) {
        plan.error = last_system_error();
        return plan;
    }
    // Something else swapped in since the stat.
    if (!S_ISREG(opened.st_mode) || !identity_of(opened).same_as(existing)) {
        return plan;
    }
    plan.target.replaces_existing = true;
    plan.target.existing = existing;
    plan.target.existing_size = static_cast<std::uint64_t>(opened.st_size);
    // Never the set-user-ID, set-group-ID or sticky bits: they were meant
    // for the old file's contents.
    rights.mode = opened.st_mode & 0777;
    rights.owner = opened.st_uid;
    rights.group = opened.st_gid;
    rights.acl = read_acl(probe.get(), access_acl_attribute);
    rights.own_access =
        (::faccessat(AT_FDCWD, plan.target.path.c_str(), R_OK, AT_EACCESS) == 0 ? 04u : 0u) | 02u |
        (::faccessat(AT_FDCWD, plan.target.path.c_str(), X_OK, AT_EACCESS) == 0 ? 01u : 0u);
    plan.verdict = output_check::ok;
    return plan;
}

}  // namespace vostrel
