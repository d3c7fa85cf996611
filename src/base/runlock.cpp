/*
 * Keeps a second instance out by holding an exclusive flock() on a file. runlock_acquire() tries
 * the lock without waiting and, on success, leaves a pid and kind note in the file; when the lock
 * is busy it reads the other side's note instead. The flock alone decides who holds the lock, the
 * note only feeds the text of runlock_holder_text(). The descriptor stays open in g_lock_fd until
 * runlock_release(), since closing it would drop the lock.
 */
#include "base/runlock.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_lock_fd = -1;
static char g_lock_path[512];

static const char *const kOwnKind = "gui-omarchy";

// Leaves *holder as the caller zeroed it when the file gives neither a kind nor a positive pid.
static void read_holder(const char *path, rlv_runlock_holder *holder) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return;
    }
    char line[128];
    bool have = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!have) return;
    long pid = 0;
    char kind[32] = "";
    if (const char *p = strstr(line, "pid=")) pid = strtol(p + 4, nullptr, 10);
    if (const char *k = strstr(line, "kind=")) {
        k += 5;
        size_t n = 0;
        while (k[n] && !strchr(" \t\n\v\f\r", k[n]) && n < sizeof kind - 1)
            n++;
        memcpy(kind, k, n);
        kind[n] = '\0';
    }
    // The copy above takes up to 31 characters; cutting at 15 makes it fit holder->kind with its
    // NUL.
    kind[15] = '\0';
    trim_space(kind);
    if (!kind[0] && pid <= 0) return;
    copy_text(holder->kind, sizeof holder->kind, kind);
    holder->pid = pid > 0 ? pid : 0;
}

int runlock_acquire(const char *path, rlv_runlock_holder *holder) {
    if (holder) *holder = rlv_runlock_holder{};
    if (!path || !path[0]) return 2;
    mkdir_for_file(path);
    // Never through a symbolic link, and only a regular file: the lock file
    // is truncated and written once the lock is ours.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_warn("lock: cannot open %s: %s", path, strerror(errno));
        return 2;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        log_warn("lock: %s is not a regular file", path);
        close(fd);
        return 2;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        char line[64];
        int n = snprintf(line, sizeof line, "pid=%ld kind=%s\n", (long)getpid(), kOwnKind);
        // Truncating first keeps the tail of a longer old note out of the line. A contender
        // reading between the two calls finds an empty file and reports an unknown holder.
        if (ftruncate(fd, 0) == 0 && pwrite(fd, line, (size_t)n, 0) < 0) {
            // The lock itself is what matters; a failed note is not fatal.
        }
        g_lock_fd = fd;
        copy_text(g_lock_path, sizeof g_lock_path, path);
        return 0;
    }
    // Saved before close() can overwrite it. EWOULDBLOCK means the lock is held, also by an
    // earlier acquire in this process, because flock() belongs to the open file and not to the
    // process.
    int err = errno;
    close(fd);
    if (err != EWOULDBLOCK) return 2;
    if (holder) read_holder(path, holder);
    return 1;
}

// Does nothing without a lock, so a second call is harmless. The old note stays in the file.
void runlock_release() {
    if (g_lock_fd < 0) return;
    flock(g_lock_fd, LOCK_UN);
    close(g_lock_fd);
    g_lock_fd = -1;
    g_lock_path[0] = '\0';
}

// The descriptions reach the window's message box, which translates them in
// the "RunLock" context; the marker lets the translation tools find them
// (scripts/update-translations.sh) and leaves the text as it is here.
#define RLV_TRANSLATABLE(context, text) text

const char *runlock_kind_description(const char *kind) {
    static const struct {
        const char *kind;
        const char *text;
    } kinds[] = {
        {"headless", RLV_TRANSLATABLE("RunLock", "the background service (relvane --headless)")},
        {"cli", RLV_TRANSLATABLE("RunLock", "the terminal client (relvane)")},
        {"gui", RLV_TRANSLATABLE("RunLock", "Relvane for Raspberry Pi OS")},
        {"gui-qt", RLV_TRANSLATABLE("RunLock", "Relvane-Qt")},
        {"gui-omarchy", RLV_TRANSLATABLE("RunLock", "another Relvane window")},
    };
    if (!kind || !kind[0]) return RLV_TRANSLATABLE("RunLock", "another Relvane client");
    for (const auto &k : kinds)
        if (strcmp(kind, k.kind) == 0) return k.text;
    return kind;
}

void runlock_holder_text(const rlv_runlock_holder *holder, char *out, int size) {
    const char *desc = runlock_kind_description(holder->kind);
    if (holder->pid > 0)
        snprintf(out, size, "%s (process %ld)", desc, holder->pid);
    else
        snprintf(out, size, "%s", desc);
}
