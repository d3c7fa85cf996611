// Runtime-file helpers: directory creation and atomic replacement.
#pragma once
#include <cstddef>

// Creates every missing directory of `path` (mode 0755), left to right.
// Paths of 1024 bytes or more are refused; stops silently at a failure.
void mkdir_parents(const char *path);
// mkdir_parents() on the directory part of a file path.
void mkdir_for_file(const char *path);
// Writes `path`.tmp (mode 0644), fsyncs it (unless `sync` is false: runtime
// files that need not survive a crash) and renames it over `path`.
// Returns 0, or -1 (temporary removed, errno set) on any failure.
int write_file_atomic(const char *path, const void *data, size_t length, bool sync = true);
// Creates `path` with `data` and `mode` only if it does not exist: the bytes
// go to a fresh temporary in the same directory (mode `mode` from its
// creation), are fsynced and then hard-linked to `path`, which never replaces
// an existing file. Returns 0, or -1 with errno (EEXIST when `path` exists).
int write_file_new(const char *path, const void *data, size_t length, unsigned mode);
