// The process-wide log: four printf-style entry points usable from any thread.
//
// Lines go to an installed sink (the window's, which also writes the log file)
// or, with no sink, to stderr as "HH:MM:SS [lvl ] text".
#pragma once
#include <cstdarg>
#include <cstdio>

enum rlv_log_level { LOG_ERR = 0, LOG_WARN = 1, LOG_INFO = 2, LOG_DEBUG = 3 };

#define RLV_PRINTF(a, b) __attribute__((format(printf, a, b)))

void log_err(const char *fmt, ...) RLV_PRINTF(1, 2);
void log_warn(const char *fmt, ...) RLV_PRINTF(1, 2);
void log_info(const char *fmt, ...) RLV_PRINTF(1, 2);
void log_debug(const char *fmt, ...) RLV_PRINTF(1, 2);
void log_write(int level, const char *fmt, va_list args);
// Writes an already formatted text at `level` (the threshold applies).
// Every line is one record: control characters (C0, DEL, C1, the Unicode
// line and paragraph separators) are written as visible escapes ("\n",
// "\x1b", "\u0085"), and bytes that are no UTF-8 as "\xNN".
void log_write_text(int level, const char *text);

// Lines caused by what a peer sends (node and talker events, the reflector's
// texts). A run of identical lines is written RLV_LOG_BURST_SAME times, then
// collapsed into one "(the line above came N more times)" note, written when
// a different network line follows or log_network_flush() runs. At most
// RLV_LOG_NETWORK_PER_SECOND such lines are written in a second; the rest
// are counted in one warning.
#define RLV_LOG_BURST_SAME 3
#define RLV_LOG_NETWORK_PER_SECOND 100
void log_network(int level, const char *fmt, ...) RLV_PRINTF(2, 3);
void log_network_flush();
// Writes an already formatted text at `level` (threshold applies).
void log_write_text(int level, const char *text);

// Lines caused by what a peer sends (node and talker events, the reflector's
// error texts). A run of identical lines is written RLV_LOG_BURST_SAME times,
// then collapsed into one "(the line above came N more times)" note when a
// different line follows or log_network_flush() runs; at most
// RLV_LOG_NETWORK_PER_SECOND such lines are written per second and the rest
// counted in one warning.
#define RLV_LOG_BURST_SAME 3
#define RLV_LOG_NETWORK_PER_SECOND 100
void log_network(int level, const char *fmt, ...) RLV_PRINTF(2, 3);
void log_network_flush();

// The four-character level name used in lines ("err ", "warn", "info",
// "dbg "), or "?" for a value outside 0..3.
const char *log_level_name(int level);

int log_threshold();
void log_set_threshold(int level);
// Applies a `log_level` word ("err"/"error", "warn"/"warning", "info",
// "debug"/"dbg", any case). Any other word leaves the threshold unchanged.
void log_apply_level_word(const char *word);

typedef void (*rlv_log_sink)(int level, const char *text, void *ctx);

// Installs the sink unless one is installed already; returns 1 if installed.
int log_install_sink(rlv_log_sink sink, void *ctx);
// Clears the sink and closes the log file; later lines go to stderr only.
void log_remove_sink();

// Opens `path` for appending (close-on-exec, never through a symbolic link,
// regular files only). An empty path does nothing. Returns 0, or -1 after
// logging why the file could not be opened. When a line would take the file
// past the rotation size, the file is renamed to `path`.1 (replacing the
// older one) and a fresh file started.
int log_open_file(const char *path);
#define RLV_LOG_ROTATE_BYTES (4LL * 1024 * 1024)
// Changes the rotation size (tests); 0 restores the default.
void log_set_rotate_bytes(long long bytes);

// The log lock guards the sink's line buffer and the log file. Sinks call
// these around their bookkeeping; log_file_put_locked() must be called with
// the lock held.
void log_lock();
void log_unlock();
void log_file_put_locked(const char *line);
