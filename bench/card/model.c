/* A slow SD card's controller, as a FUSE file system that holds one file,
 * card.img, kept in a backing file (on tmpfs, so that the host's own disk
 * costs nothing). A loop device over card.img is the card's block device.
 *
 * Every write and every fsync takes the one device clock in turn: a card
 * has one queue. An fsync that finds written data not yet committed costs
 * FLUSH_US (the card finishing its programming), one that finds none costs
 * nothing; each MiB written costs MIB_US. Reads are free.
 *
 * The settings and the counters are 64-bit words in a small file shared
 * with the bench (see struct card_stats), which reads them, resets the
 * counters between runs and may change the settings at any time.
 *
 *     model BACKING_FILE MOUNTPOINT STATS_FILE [FUSE options]
 */
#define FUSE_USE_VERSION 26
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The shared file's words, in this order. */
struct card_stats {
    uint64_t flush_us;      /* setting: cost of a committing flush */
    uint64_t mib_us;        /* setting: cost of each MiB written */
    uint64_t writes;        /* write requests */
    uint64_t bytes_written; /* bytes of those requests */
    uint64_t fsyncs;        /* flush requests, committing or not */
    uint64_t commits;       /* flush requests that found data to commit */
    uint64_t uncommitted;   /* bytes written since the last commit */
};

static const char image_path[] = "/card.img";
static const char image_name[] = "card.img";

static struct card_stats* stats;
static int image = -1;
static pthread_mutex_t device = PTHREAD_MUTEX_INITIALIZER;

/* Holds the device for `us` microseconds; the caller holds the lock. */
static void occupy(uint64_t us) {
    struct timespec left = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static int is_image(const char* path) { return strcmp(path, image_path) == 0; }

static int card_getattr(const char* path, struct stat* st) {
    if (strcmp(path, "/") == 0) {
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!is_image(path)) return -ENOENT;
    return fstat(image, st) == 0 ? 0 : -errno;
}

static int card_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi) {
    (void)offset;
    (void)fi;
    if (strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buf, ".", NULL, 0);
    fill(buf, "..", NULL, 0);
    fill(buf, image_name, NULL, 0);
    return 0;
}

/* Every opening shares the one descriptor of the backing file. */
static int card_open(const char* path, struct fuse_file_info* fi) {
    (void)fi;
    return is_image(path) ? 0 : -ENOENT;
}

static int card_truncate(const char* path, off_t size) {
    if (!is_image(path)) return -ENOENT;
    return ftruncate(image, size) == 0 ? 0 : -errno;
}

static int card_read(const char* path, char* buf, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
    (void)path;
    (void)fi;
    ssize_t n = pread(image, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int card_write(const char* path, const char* buf, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
    (void)path;
    (void)fi;
    pthread_mutex_lock(&device);
    ssize_t n = pwrite(image, buf, size, offset);
    int result = n < 0 ? -errno : (int)n;
    if (n > 0) {
        stats->writes += 1;
        stats->bytes_written += (uint64_t)n;
        stats->uncommitted += (uint64_t)n;
        occupy(stats->mib_us * (uint64_t)n >> 20);
    }
    pthread_mutex_unlock(&device);
    return result;
}

/* The loop device turns a flush of the card (an fsync of a file on it, a
 * sync of the block device) into an fsync of card.img. The backing file is
 * in memory and is not synced: the card's cost is the modelled one. */
static int card_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    (void)datasync;
    (void)fi;
    pthread_mutex_lock(&device);
    stats->fsyncs += 1;
    if (stats->uncommitted != 0) {
        stats->commits += 1;
        stats->uncommitted = 0;
        occupy(stats->flush_us);
    }
    pthread_mutex_unlock(&device);
    return 0;
}

static const struct fuse_operations operations = {
    .getattr = card_getattr,
    .readdir = card_readdir,
    .open = card_open,
    .truncate = card_truncate,
    .read = card_read,
    .write = card_write,
    .fsync = card_fsync,
};

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s BACKING_FILE MOUNTPOINT STATS_FILE [FUSE options]\n", argv[0]);
        return 2;
    }
    image = open(argv[1], O_RDWR);
    if (image < 0) {
        perror(argv[1]);
        return 1;
    }
    int shared = open(argv[3], O_RDWR | O_CREAT, 0644);
    if (shared < 0 || ftruncate(shared, sizeof(struct card_stats)) != 0) {
        perror(argv[3]);
        return 1;
    }
    void* words = mmap(NULL, sizeof(struct card_stats), PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
    if (words == MAP_FAILED) {
        perror(argv[3]);
        return 1;
    }
    stats = words;
    /* fuse_main takes the mount point and the FUSE options as its command
     * line: drop the backing file and the shared file from ours. */
    argv[1] = argv[2];
    for (int i = 4; i <= argc; ++i) argv[i - 2] = argv[i];
    return fuse_main(argc - 2, argv, &operations, NULL);
}
