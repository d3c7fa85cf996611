// Runtime-file helpers: directory creation, writing and atomic replacement.
#pragma once
#include <cstddef>

struct stat;

// Creates every missing directory of `path` (mode 0700: runtime files and
// keys are nobody else's business), left to right.
// Paths of 1024 bytes or more are refused; stops silently at a failure.
void mkdir_parents(const char *path);
// mkdir_parents() on the directory part of a file path.
void mkdir_for_file(const char *path);
// Writes all `length` bytes to `fd`, going on after short writes and EINTR.
// Returns 0, or -1 when a write fails (errno set) or makes no progress.
int write_all(int fd, const void *data, size_t length);
// How write_file_replace() writes a file.
struct rlv_write_opts {
    // Mode of a new file, set explicitly (the umask plays no part). A regular
    // file that is replaced keeps its own mode and, where allowed, its owner.
    unsigned mode = 0644;
    // fsync the file before and its directory after the rename; false for
    // runtime files that need not survive a crash.
    bool sync = true;
    // A symbolic link at `path` keeps pointing where it points: its target
    // is written (files people keep in a dotfiles tree). Otherwise the link
    // itself is replaced and its target left alone (runtime files, where a
    // link was planted rather than made).
    bool follow_link = false;
    // Create only: an existing file is never replaced (fails with EEXIST).
    bool no_clobber = false;
    // When set, the file must still be this one (device, inode, size and
    // modification time) right before it is replaced: nobody else wrote it
    // since it was read.
    const struct stat *unchanged = nullptr;
};

// write_file_replace() results.
enum { RLV_WRITE_OK = 0, RLV_WRITE_CANNOT_CREATE = -1, RLV_WRITE_FAILED = -2 };

// Replaces the file at `path` with `data` so that a crash leaves either the
// old or the new bytes: a uniquely named temporary in the same directory
// (never a guessable name) is written, flushed and renamed over the file,
// then the directory is flushed. RLV_WRITE_OK; RLV_WRITE_CANNOT_CREATE when
// the temporary cannot be made (a read-only directory, a missing one, a name
// of 1024 bytes or more); RLV_WRITE_FAILED when writing or replacing failed.
// errno is set and no temporary is left on failure; the old file is as it was.
int write_file_replace(const char *path, const void *data, size_t length,
                       const rlv_write_opts &opts);
// The runtime-file form: write_file_replace() with mode 0644, a link at
// `path` replaced. Returns 0 or -1.
int write_file_atomic(const char *path, const void *data, size_t length, bool sync = true);
// Creates `path` with `data` and `mode` only if it does not exist (the bytes
// are complete before the name appears). Returns 0, or -1 with errno (EEXIST
// when `path` exists).
int write_file_new(const char *path, const void *data, size_t length, unsigned mode);
// The file a chain of symbolic links at `path` ends in (a dangling link
// gives its missing target); `path` itself when it is no link. 0, or -1
// (ENAMETOOLONG) when the result does not fit `size`.
int file_link_target(const char *path, char *out, size_t size);
// Creates `dir` when missing and checks that it is a directory of this user
// that nobody else can write to. 0, or -1 with the reason in `why`.
int private_dir_check(const char *dir, char *why, size_t why_size);
