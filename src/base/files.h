// Runtime-file helpers: directory creation, writing and atomic replacement.
#pragma once
#include <cstddef>

// Creates every missing directory of `path` (mode 0700: runtime files and
// keys are nobody else's business), left to right.
// Paths of 1024 bytes or more are refused; stops silently at a failure.
void mkdir_parents(const char *path);
// mkdir_parents() on the directory part of a file path.
void mkdir_for_file(const char *path);
// Writes all `length` bytes to `fd`, going on after short writes and EINTR.
// Returns 0, or -1 when a write fails (errno set) or makes no progress.
int write_all(int fd, const void *data, size_t length);
// Writes a fresh, uniquely named temporary next to `path` (mode 0644), fsyncs
// it (unless `sync` is false: runtime files that need not survive a crash)
// and renames it over `path`. Returns 0, or -1 (temporary removed, errno set)
// on any failure.
int write_file_atomic(const char *path, const void *data, size_t length, bool sync = true);
// Creates `path` with `data` and `mode` only if it does not exist: the bytes
// go to a fresh temporary in the same directory (mode `mode` from its
// creation), are fsynced and then hard-linked to `path`, which never replaces
// an existing file. Returns 0, or -1 with errno (EEXIST when `path` exists).
int write_file_new(const char *path, const void *data, size_t length, unsigned mode);
// Creates `dir` when missing and checks that it is a directory of this user
// that nobody else can write to. 0, or -1 with the reason in `why`.
int private_dir_check(const char *dir, char *why, size_t why_size);
// Reads the whole of a regular file of at most `max` bytes into a fresh
// malloc'd buffer (with a NUL after the last byte; free() it). Anything that
// is not a regular file once opened (a directory, device, FIFO or socket,
// also behind a symlink) is refused without waiting on it, and so is a file
// that yields more than `max` bytes (also one whose size says 0, as /proc
// files do). Returns 0, or -1 with a short reason ("is not a regular file",
// "is larger than 1048576 bytes", or the system error text) in `why`.
int read_regular_file(const char *path, size_t max, char **data, size_t *length, char *why,
                      size_t why_size);
