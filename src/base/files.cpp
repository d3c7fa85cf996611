/*
 * Creates private directories and replaces files so that a reader finds either the old contents or
 * the complete new ones. write_file_replace() does the main work: it fills a temporary file beside
 * the target, gives it its owner and mode, optionally flushes it, and only then moves it into
 * place. The two wrappers choose its options and reduce its result to 0 or -1. Failures of the
 * write functions leave the cause in errno, so cleanup must not disturb it.
 */
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void mkdir_parents(const char *path) {
    char buf[1024];
    size_t len = strlen(path);
    // An overlong path is given up silently; callers notice when they use the directory.
    if (len >= sizeof buf) return;
    memcpy(buf, path, len + 1);
    while (len > 1 && buf[len - 1] == '/')
        buf[--len] = '\0';
    // Cuts the string at each slash in turn, so "/a/b" makes "/a" and then "/a/b". Starting at 1
    // skips the root slash, and including `len` handles the last component.
    for (size_t i = 1; i <= len; i++) {
        if (buf[i] != '/' && buf[i] != '\0') continue;
        char saved = buf[i];
        buf[i] = '\0';
        if (mkdir(buf, 0700) != 0 && errno != EEXIST) return;
        buf[i] = saved;
    }
}

void mkdir_for_file(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash || slash == path) return;
    char dir[1024];
    size_t len = (size_t)(slash - path);
    if (len >= sizeof dir) return;
    memcpy(dir, path, len);
    dir[len] = '\0';
    mkdir_parents(dir);
}

int write_all(int fd, const void *data, size_t length) {
    const char *p = (const char *)data;
    while (length > 0) {
        ssize_t w = write(fd, p, length);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since retrying it could loop forever.
        if (w <= 0) return -1;
        p += w;
        length -= (size_t)w;
    }
    return 0;
}

int file_link_target(const char *path, char *out, size_t size) {
    char current[1024];
    if (strlen(path) >= sizeof current) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(current, path);
    // Links are followed by hand so that a target which doesn't exist yet still resolves to a
    // name. The limit keeps a cycle of links from looping forever.
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (lstat(current, &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char link[1024];
        const ssize_t n = readlink(current, link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = '\0';
        char next[1024];
        const char *slash = strrchr(current, '/');
        int len;
        // A relative link is resolved against the directory holding it: "/a/b" pointing to "c"
        // gives "/a/c".
        if (link[0] == '/' || !slash)
            len = snprintf(next, sizeof next, "%s", link);
        else
            len = snprintf(next, sizeof next, "%.*s/%s", (int)(slash - current), current, link);
        if (len >= (int)sizeof next) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(current, next, (size_t)len + 1);
    }
    if (strlen(current) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(out, current);
    return 0;
}

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
    // Size and modification time are compared as well, because a file edited in place keeps its
    // inode.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void sync_dir_of(const char *path) {
    char dir[1024];
    const char *slash = strrchr(path, '/');
    if (!slash)
        strcpy(dir, ".");
    else if (slash == path)
        strcpy(dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", (int)(slash - path), path);
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd); // the rename is done; a directory that cannot be flushed changes nothing now
    close(fd);
}

} // namespace

int write_file_replace(const char *path, const void *data, size_t length,
                       const rlv_write_opts &opts) {
    char target[1024];
    if (opts.follow_link) {
        if (file_link_target(path, target, sizeof target) != 0) return RLV_WRITE_CANNOT_CREATE;
    } else if (snprintf(target, sizeof target, "%s", path) >= (int)sizeof target) {
        errno = ENAMETOOLONG;
        return RLV_WRITE_CANNOT_CREATE;
    }
    // A unique name made with O_EXCL: nothing planted at a guessable name is
    // ever opened.
    char tmp[1024];
    // The temporary file sits in the target's directory because rename() and link() don't work
    // across file systems.
    if (snprintf(tmp, sizeof tmp, "%s.tmp.XXXXXX", target) >= (int)sizeof tmp) {
        errno = ENAMETOOLONG;
        return RLV_WRITE_CANNOT_CREATE;
    }
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) return RLV_WRITE_CANNOT_CREATE;

    // The file being replaced (never a link here: one left at `target` is
    // replaced itself) lends its mode and owner.
    struct stat old;
    const bool existing = !opts.no_clobber && lstat(target, &old) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = existing ? (old.st_mode & 07777) : (mode_t)(opts.mode & 07777);
    if (existing && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Only root may give a file away; anybody else writes a file of
        // their own, which is still a valid replacement.
        const bool given = fchown(fd, old.st_uid, old.st_gid) == 0;
        (void)given;
    }
    // The mode is set after fchown(), which can clear the set-user-ID and set-group-ID bits.
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, data, length) == 0;
    if (ok && opts.sync && fsync(fd) != 0) ok = false;
    // Saved at once, because close() and unlink() below may overwrite errno.
    int saved = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && opts.unchanged) {
        // Checked last, after the slow writing and flushing, so that a change made meanwhile by
        // someone else is noticed and reported as ESTALE.
        struct stat now;
        if (stat(target, &now) != 0 || !same_file(now, *opts.unchanged)) {
            ok = false;
            saved = ESTALE;
        }
    }
    if (ok && opts.no_clobber) {
        // link() fails if the target exists, where rename() would replace it. Afterwards the
        // temporary name is dropped and the file lives on under the target name.
        if (link(tmp, target) != 0) {
            ok = false;
            saved = errno;
        }
        unlink(tmp);
    } else if (ok && rename(tmp, target) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(tmp);
        errno = saved;
        return RLV_WRITE_FAILED;
    }
    if (opts.sync) sync_dir_of(target);
    return RLV_WRITE_OK;
}

int write_file_atomic(const char *path, const void *data, size_t length, bool sync) {
    rlv_write_opts opts;
    opts.sync = sync;
    return write_file_replace(path, data, length, opts) == RLV_WRITE_OK ? 0 : -1;
}

int write_file_new(const char *path, const void *data, size_t length, unsigned mode) {
    rlv_write_opts opts;
    opts.mode = mode;
    // This also keeps an existing file from lending its mode, so the requested `mode` applies.
    opts.no_clobber = true;
    return write_file_replace(path, data, length, opts) == RLV_WRITE_OK ? 0 : -1;
}

int private_dir_check(const char *dir, char *why, size_t why_size) {
    // The result isn't returned; if creation failed, the lstat() below reports it.
    mkdir_parents(dir);
    struct stat st;
    if (lstat(dir, &st) != 0) {
        snprintf(why, why_size, "%s cannot be created: %s", dir, strerror(errno));
        return -1;
    }
    // A link owned by the user is accepted, and the remaining checks then apply to the directory
    // it points to.
    if (S_ISLNK(st.st_mode) && st.st_uid != geteuid()) {
        snprintf(why, why_size, "%s is a symbolic link that belongs to another user", dir);
        return -1;
    }
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        snprintf(why, why_size, "%s is not a directory", dir);
        return -1;
    }
    if (st.st_uid != geteuid()) {
        snprintf(why, why_size, "%s belongs to another user", dir);
        return -1;
    }
    // Mode 0755 passes and 0775 is refused: others may read, but not write.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        snprintf(why, why_size, "%s can be written by other users (mode %03o)", dir,
                 (unsigned)(st.st_mode & 0777));
        return -1;
    }
    return 0;
}
