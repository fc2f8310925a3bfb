// Test helper: a counterfeit SD card, as a FUSE file system that holds one
// file, card.img, kept in a backing file. The card claims CLAIMED bytes but
// stores only REAL: an address past REAL wraps back onto an earlier one, as
// such a card's controller maps the blocks it lacks onto those it has. The
// first KEEP bytes are never reached by the wrap, so that the file system
// tables there stay sound and only file data is lost: a later file
// silently overwrites an earlier one's data, and only a read from the card
// itself, not from the page cache, shows it.
//
// Each opening is direct I/O, so that the kernel never answers a read of
// card.img from its own cache of what was written: the wrap is seen.
//
//     wrapping_card BACKING MOUNTPOINT CLAIMED REAL KEEP [FUSE options]

#define FUSE_USE_VERSION 26
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char image_path[] = "/card.img";
const char image_name[] = "card.img";

int backing = -1;
std::uint64_t claimed = 0;
std::uint64_t real = 0;
std::uint64_t keep = 0;

bool is_image(const char* path) {
    return std::strcmp(path, image_path) == 0;
}

// Where the card keeps the byte at `offset`.
std::uint64_t stored_at(std::uint64_t offset) {
    return offset < real ? offset : keep + (offset - keep) % (real - keep);
}

int card_getattr(const char* path, struct stat* st) {
    if (std::strcmp(path, "/") == 0) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_image(path)) {
        return -ENOENT;
    }
    if (::fstat(backing, st) != 0) {
        return -errno;
    }
    st->st_size = static_cast<off_t>(claimed);
    return 0;
}

int card_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    fill(buf, ".", nullptr, 0);
    fill(buf, "..", nullptr, 0);
    fill(buf, image_name, nullptr, 0);
    return 0;
}

int card_open(const char* path, fuse_file_info* fi) {
    if (!is_image(path)) {
        return -ENOENT;
    }
    fi->direct_io = 1;
    return 0;
}

// A card's size is what it claims; an O_TRUNC or a resize to that size
// changes nothing, any other is refused.
int card_truncate(const char* path, off_t size) {
    if (!is_image(path)) {
        return -ENOENT;
    }
    return static_cast<std::uint64_t>(size) == claimed ? 0 : -EINVAL;
}

int card_ftruncate(const char* path, off_t size, fuse_file_info*) {
    return card_truncate(path, size);
}

// Reads or writes `size` bytes at `offset` of the card, split where the
// wrap makes the stored bytes not contiguous. Past the claimed size a read
// finds the end, a write no room.
template <typename Transfer>
int transfer(std::size_t size, off_t offset, Transfer step, int past_end) {
    const auto start = static_cast<std::uint64_t>(offset);
    if (start >= claimed) {
        return size == 0 ? 0 : past_end;
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(size, claimed - start);
    std::uint64_t done = 0;
    while (done < wanted) {
        const std::uint64_t at = stored_at(start + done);
        const std::uint64_t run = std::min(wanted - done, real - at);
        const ssize_t n = step(done, run, static_cast<off_t>(at));
        if (n < 0) {
            return done != 0 ? static_cast<int>(done) : -errno;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return static_cast<int>(done);
}

int card_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info*) {
    return transfer(
        size, offset,
        [buf](std::uint64_t done, std::uint64_t run, off_t at) {
            return ::pread(backing, buf + done, run, at);
        },
        0);
}

int card_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info*) {
    return transfer(
        size, offset,
        [buf](std::uint64_t done, std::uint64_t run, off_t at) {
            return ::pwrite(backing, buf + done, run, at);
        },
        -ENOSPC);
}

// What is written is in the backing file at once; whether it would last a
// power cut of the host is no part of the model.
int card_fsync(const char*, int, fuse_file_info*) {
    return 0;
}

int card_flush(const char*, fuse_file_info*) {
    return 0;
}

bool parse_size(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || !parse_size(argv[3], claimed) || !parse_size(argv[4], real) ||
        !parse_size(argv[5], keep) || keep >= real || real > claimed) {
        (void)std::fprintf(stderr,
                           "usage: %s BACKING MOUNTPOINT CLAIMED REAL KEEP [FUSE options]\n"
                           "       (KEEP < REAL <= CLAIMED, in bytes)\n",
                           argv[0]);
        return 2;
    }
    backing = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (backing < 0 || ::ftruncate(backing, static_cast<off_t>(real)) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    fuse_operations operations{};
    operations.getattr = card_getattr;
    operations.readdir = card_readdir;
    operations.open = card_open;
    operations.truncate = card_truncate;
    operations.ftruncate = card_ftruncate;
    operations.read = card_read;
    operations.write = card_write;
    operations.fsync = card_fsync;
    operations.flush = card_flush;
    // fuse_main takes the mount point and the FUSE options as its command
    // line: drop the backing file and the three sizes from ours.
    argv[1] = argv[2];
    for (int i = 6; i <= argc; ++i) {
        argv[i - 4] = argv[i];
    }
    return fuse_main(argc - 4, argv, &operations, nullptr);
}
