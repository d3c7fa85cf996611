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

// Opens `path` for appending (close-on-exec). An empty path does nothing.
// Returns 0, or -1 after logging why the file could not be opened.
int log_open_file(const char *path);

// The log lock guards the sink's line buffer and the log file. Sinks call
// these around their bookkeeping; log_file_put_locked() must be called with
// the lock held.
void log_lock();
void log_unlock();
void log_file_put_locked(const char *line);
