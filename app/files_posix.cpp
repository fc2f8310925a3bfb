#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/files.hpp"
#include "app/interrupt.hpp"
#include "app/temporary_name.hpp"

namespace vostrel {
namespace {

file_identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

// Follows symbolic links by hand so that a dangling link names the file it
// would create, just as opening the link for writing would.
std::filesystem::path follow_links(std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& name) {
    return name;
}

// ---- input_file

struct input_file::impl {
    int fd = -1;
};

input_file::input_file() = default;
input_file::~input_file() {
    close();
}

bool input_file::open(const std::filesystem::path& path) {
    close();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    impl_ = std::make_unique<impl>();
    impl_->fd = fd;
    return true;
}

file_identity input_file::identity() const {
    struct stat st {};
    if (!impl_ || ::fstat(impl_->fd, &st) != 0) {
        return {};
    }
    return identity_of(st);
}

read_result input_file::read_some(unsigned char* buffer, std::size_t size) {
    if (!impl_) {
        return {read_status::error, 0};
    }
    for (;;) {
        const ssize_t got = ::read(impl_->fd, buffer, size);
        if (got > 0) {
            return {read_status::ok, static_cast<std::size_t>(got)};
        }
        if (got == 0) {
            return {read_status::end, 0};
        }
        if (errno != EINTR || interrupt_requested != 0) {
            return {read_status::error, 0};
        }
    }
}

void input_file::close() {
    if (impl_) {
        ::close(impl_->fd);
        impl_.reset();
    }
}

// ---- pending_output

struct pending_output::impl {
    std::filesystem::path target;
    std::filesystem::path temporary;
    bool replaces_existing = false;
    mode_t existing_mode = 0;
    int fd = -1;
};

pending_output::pending_output() = default;
pending_output::~pending_output() {
    discard();
}

output_check pending_output::check(const std::filesystem::path& name, const file_identity& rom,
                                   const file_identity& template_file) {
    impl_ = std::make_unique<impl>();
    impl_->target = follow_links(name);
    struct stat st {};
    if (::stat(impl_->target.c_str(), &st) == 0) {
        const file_identity existing = identity_of(st);
        if (existing.same_as(rom) || existing.same_as(template_file)) {
            return output_check::same_as_input;
        }
        // Renaming over a device, a FIFO or a directory would not write to
        // it but destroy it.
        if (!S_ISREG(st.st_mode)) {
            return output_check::unusable;
        }
        impl_->replaces_existing = true;
        impl_->existing_mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return output_check::unusable;
    }
    return output_check::ok;
}

bool pending_output::create() {
    if (!impl_ || impl_->fd >= 0) {
        return false;
    }
    impl_->temporary = create_temporary_beside(impl_->target, [this](const auto& candidate) {
        impl_->fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (impl_->fd >= 0) {
            return open_attempt::opened;
        }
        return errno == EEXIST || errno == EINTR ? open_attempt::name_taken : open_attempt::failed;
    });
    if (impl_->temporary.empty()) {
        return false;
    }
    if (impl_->replaces_existing && ::fchmod(impl_->fd, impl_->existing_mode) != 0) {
        discard();
        return false;
    }
    return true;
}

bool pending_output::write_all(const unsigned char* data, std::size_t size) {
    if (!impl_ || impl_->fd < 0) {
        return false;
    }
    while (size > 0) {
        const ssize_t put = ::write(impl_->fd, data, size);
        if (put < 0) {
            if (errno == EINTR && interrupt_requested == 0) {
                continue;
            }
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool pending_output::commit() {
    if (!impl_ || impl_->fd < 0) {
        return false;
    }
    // Before an old file is replaced its successor must be on the disk, or
    // a crash right after the rename could leave neither.
    bool ok = !impl_->replaces_existing || ::fsync(impl_->fd) == 0;
    ok = ::close(impl_->fd) == 0 && ok;
    impl_->fd = -1;
    if (ok && ::rename(impl_->temporary.c_str(), impl_->target.c_str()) == 0) {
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
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
        impl_->fd = -1;
    }
    if (!impl_->temporary.empty()) {
        ::unlink(impl_->temporary.c_str());
        impl_->temporary.clear();
    }
}

// ---- process set-up

namespace {
extern "C" void on_interrupt(int) {
    interrupt_requested = 1;
}
}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on a pipe must return so the copy loop
    // sees the flag.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vostrel
