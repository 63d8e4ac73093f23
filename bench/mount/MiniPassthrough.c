/* The reference for warm reads through a mount: the smallest FUSE file system that
 * serves one folder's files read-only with pread, over the same kernel interface and
 * with the same request sizes as the drive.
 *
 *   mini-passthrough BACKING_DIR MOUNT_POINT MAX_IO
 *
 * Runs in the foreground, multi-threaded, until unmounted (fusermount3 -u). */
#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char backing[PATH_MAX];
static unsigned maxIO = 1u << 20;

static int full(const char* path, char* out) {
    int n = snprintf(out, PATH_MAX, "%s%s", backing, path);
    return n < 0 || n >= PATH_MAX ? -ENAMETOOLONG : 0;
}

static void* init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    conn->max_read = maxIO;
    conn->max_readahead = maxIO;
    cfg->kernel_cache = 0;
    return NULL;
}

static int getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    char p[PATH_MAX];
    int e = full(path, p);
    if (e) return e;
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int readdir_(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                    enum fuse_readdir_flags flags) {
    (void)off, (void)fi, (void)flags, (void)path;
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    return 0;
}

static int open_(const char* path, struct fuse_file_info* fi) {
    char p[PATH_MAX];
    int e = full(path, p);
    if (e) return e;
    int fd = open(p, O_RDONLY);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int read_(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)path;
    ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int release_(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: mini-passthrough BACKING_DIR MOUNT_POINT MAX_IO\n");
        return 2;
    }
    if (!realpath(argv[1], backing)) return 1;
    maxIO = (unsigned)strtoul(argv[3], NULL, 10);
    static struct fuse_operations ops = {
        .getattr = getattr, .readdir = readdir_, .open = open_, .read = read_, .release = release_, .init = init};
    char maxRead[64];
    snprintf(maxRead, sizeof maxRead, "-omax_read=%u", maxIO);
    char* args[] = {argv[0], "-f", maxRead, argv[2], NULL};
    return fuse_main(4, args, &ops, NULL);
}
