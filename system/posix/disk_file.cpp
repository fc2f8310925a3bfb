/*
 * Reads a regular file through input_file, with streams refused at opening. A failed open is
 * sorted into an error, a file that is not regular and a missing one; later calls just forward to
 * the input_file.
 */
#include "system/disk_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "system/input_file.hpp"

namespace vostrel {

struct disk_file::impl {
    input_file file;
};

opened_disk_file disk_file::open(const std::filesystem::path& path) {
    opened_disk_file opened;
    opened_input input = input_file::open(path, stream_input::refused);
    if (!input.file) {
        opened.error = input.error;
        opened.not_regular = input.not_regular;
        // A link that names nothing holds no DOL either.
        struct stat st {};
        // stat follows links, so a dangling one gives ENOENT and counts as missing; a path through
        // a plain file gives ENOTDIR and does not.
        opened.missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
        return opened;
    }
    input.file->drop_cached_pages();
    opened.file = disk_file(std::make_unique<impl>(impl{std::move(*input.file)}));
    return opened;
}

disk_file::disk_file(std::unique_ptr<impl> state) : impl_(std::move(state)) {}
disk_file::disk_file(disk_file&&) noexcept = default;
disk_file& disk_file::operator=(disk_file&&) noexcept = default;
disk_file::~disk_file() = default;

// An unknown size comes back as 0, just as for an empty file.
std::uint64_t disk_file::size() const {
    return impl_->file.size().value_or(0);
}

read_result disk_file::read_some(unsigned char* buffer, std::size_t size) {
    return impl_->file.read_some(buffer, size);
}

system_error_code disk_file::error() const {
    return impl_->file.error();
}

}  // namespace vostrel
