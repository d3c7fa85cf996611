#include "base/log.h"

#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<int> g_threshold{LOG_INFO};
// The sink and its context change together under g_sink_lock, which is also
// held while the sink runs: once log_remove_sink() returns, no thread is still
// inside the old sink, so its context may be freed.
std::mutex g_sink_lock;
rlv_log_sink g_sink = nullptr;
void *g_sink_ctx = nullptr;
bool g_sink_installed = false;
thread_local bool t_in_sink = false; // a sink that logs goes to stderr
FILE *g_file = nullptr;
char g_file_path[512] = "";
long long g_file_size = 0;
long long g_rotate_bytes = RLV_LOG_ROTATE_BYTES;
std::mutex g_lock;

// Bursts of lines the network causes (guarded by g_burst_lock).
std::mutex g_burst_lock;
char g_burst_text[1024] = "";
int g_burst_level = 0;
long long g_burst_repeats = 0; // identical lines since the first of the burst
long long g_burst_dropped = 0; // of those, not written
long long g_burst_second = 0;  // the second g_burst_lines counts in
int g_burst_lines = 0;         // network lines written in that second
long long g_burst_capped = 0;  // network lines over the cap, not written

// Appends to a regular file, never through a symbolic link.
FILE *open_append(const char *path, long long *size) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st = {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    *size = (long long)st.st_size;
    return f;
}

// Whether the bytes at `p` begin a well-formed UTF-8 sequence; its length
// and code point when they do.
int utf8_sequence(const unsigned char *p, unsigned *cp) {
    const unsigned c = p[0];
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (c >= 0xF5) len = 0;
    if (len == 0) return 0;
    unsigned v = c & (0x7Fu >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0; // also stops at the NUL
        v = (v << 6) | (p[i] & 0x3F);
    }
    // Over-long forms, surrogates and values past U+10FFFF.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

// Names and texts from outside (devices, the reflector, call signs, paths)
// are formatted into lines: a control character in one would start a forged
// line or drive the terminal. Such characters are written as visible escapes
// ("\n", "\x1b", "\u0085", "\u2028"), bytes that are no UTF-8 as "\xNN";
// every record stays one line. Returns `text` when nothing needs escaping.
const char *escaped(const char *text, char *out, size_t size) {
    const unsigned char *p = (const unsigned char *)text;
    bool clean = true;
    for (const unsigned char *q = p; *q && clean; ++q)
        clean = *q >= 0x20 && *q < 0x7F;
    if (clean) return text;
    size_t used = 0;
    auto put = [&](const char *piece) {
        const size_t n = strlen(piece);
        if (used + n >= size) return false;
        memcpy(out + used, piece, n);
        used += n;
        return true;
    };
    while (*p) {
        char piece[16];
        unsigned cp = 0;
        int len = 1;
        if (*p >= 0x20 && *p < 0x7F) {
            piece[0] = (char)*p;
            piece[1] = '\0';
        } else if (*p == '\n') {
            strcpy(piece, "\\n");
        } else if (*p == '\r') {
            strcpy(piece, "\\r");
        } else if (*p == '\t') {
            strcpy(piece, "\\t");
        } else if (*p < 0x80) {
            snprintf(piece, sizeof piece, "\\x%02x", *p);
        } else if ((len = utf8_sequence(p, &cp)) == 0) {
            len = 1;
            snprintf(piece, sizeof piece, "\\x%02x", *p);
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            snprintf(piece, sizeof piece, "\\u%04X", cp);
        } else {
            memcpy(piece, p, (size_t)len);
            piece[len] = '\0';
        }
        if (!put(piece)) break;
        p += len;
    }
    out[used] = '\0';
    return out;
}

void stderr_line(int level, const char *text) {
    char stamp[16] = "";
    time_t t = time(nullptr);
    struct tm tm_local = {};
    if (localtime_r(&t, &tm_local)) strftime(stamp, sizeof stamp, "%H:%M:%S", &tm_local);
    fprintf(stderr, "%s [%s] %s\n", stamp, log_level_name(level), text);
    fflush(stderr);
}
} // namespace

const char *log_level_name(int level) {
    static const char *const names[] = {"err ", "warn", "info", "dbg "};
    return (level >= 0 && level <= 3) ? names[level] : "?";
}

int log_threshold() {
    return g_threshold.load(std::memory_order_relaxed);
}
void log_set_threshold(int level) {
    g_threshold.store(level, std::memory_order_relaxed);
}

void log_apply_level_word(const char *word) {
    static const struct {
        const char *word;
        int level;
    } words[] = {{"err", LOG_ERR},      {"error", LOG_ERR}, {"warn", LOG_WARN},
                 {"warning", LOG_WARN}, {"info", LOG_INFO}, {"debug", LOG_DEBUG},
                 {"dbg", LOG_DEBUG}};
    if (!word) return;
    for (const auto &w : words)
        if (equal_nocase(word, w.word)) log_set_threshold(w.level);
}

void log_write(int level, const char *fmt, va_list args) {
    if (level > log_threshold()) return;
    char text[1024];
    int n = vsnprintf(text, sizeof text, fmt, args);
    if (n < 0) text[0] = '\0';
    log_write_text(level, text);
}

void log_write_text(int level, const char *raw) {
    if (level > log_threshold()) return;
    char buf[4096];
    const char *text = escaped(raw, buf, sizeof buf);
    if (!t_in_sink) {
        std::lock_guard<std::mutex> guard(g_sink_lock);
        if (g_sink) {
            t_in_sink = true;
            g_sink(level, text, g_sink_ctx);
            t_in_sink = false;
            return;
        }
    }
    stderr_line(level, text);
}

#define RLV_LOG_ENTRY(name, level)                                                                 \
    void name(const char *fmt, ...) {                                                              \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        log_write(level, fmt, args);                                                               \
        va_end(args);                                                                              \
    }
RLV_LOG_ENTRY(log_err, LOG_ERR)
RLV_LOG_ENTRY(log_warn, LOG_WARN)
RLV_LOG_ENTRY(log_info, LOG_INFO)
RLV_LOG_ENTRY(log_debug, LOG_DEBUG)

int log_install_sink(rlv_log_sink sink, void *ctx) {
    std::lock_guard<std::mutex> guard(g_sink_lock);
    if (g_sink_installed) return 0;
    g_sink_installed = true;
    g_sink_ctx = ctx;
    g_sink = sink;
    return 1;
}

void log_remove_sink() {
    {
        std::lock_guard<std::mutex> guard(g_sink_lock);
        g_sink = nullptr;
        g_sink_installed = false;
        g_sink_ctx = nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_file) fclose(g_file);
    g_file = nullptr;
}

int log_open_file(const char *path) {
    if (!path || !path[0]) return 0;
    // On a first run the state directory does not exist yet; without this the
    // first session would have no log file at all.
    mkdir_for_file(path);
    long long size = 0;
    FILE *f = open_append(path, &size);
    if (!f) {
        log_warn("log file %s could not be opened, logging to stderr only", path);
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_file) fclose(g_file);
    g_file = f;
    g_file_size = size;
    copy_text(g_file_path, sizeof g_file_path, path);
    return 0;
}

void log_lock() {
    g_lock.lock();
}
void log_unlock() {
    g_lock.unlock();
}

void log_file_put_locked(const char *line) {
    if (!g_file) return;
    long long n = (long long)strlen(line) + 1;
    if (g_file_size > 0 && g_file_size + n > g_rotate_bytes) {
        // One old file is kept; rename() replaces whatever is at the old
        // name, a planted link included, without writing through it.
        char old_path[530];
        snprintf(old_path, sizeof old_path, "%s.1", g_file_path);
        fclose(g_file);
        rename(g_file_path, old_path);
        g_file = open_append(g_file_path, &g_file_size);
        if (!g_file) return;
    }
    fputs(line, g_file);
    fputc('\n', g_file);
    fflush(g_file);
    g_file_size += n;
}

void log_set_rotate_bytes(long long bytes) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_rotate_bytes = bytes > 0 ? bytes : RLV_LOG_ROTATE_BYTES;
}

// Ends the current run of identical lines; with g_burst_lock held. The note
// it formats is written by the caller after unlocking.
static void burst_end(char *note, size_t size, int *level) {
    if (g_burst_dropped > 0) {
        snprintf(note, size, "(the line above came %lld more times)", g_burst_dropped);
        *level = g_burst_level;
    }
    g_burst_repeats = 0;
    g_burst_dropped = 0;
}

void log_network(int level, const char *fmt, ...) {
    if (level > log_threshold()) return;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    char note[128] = "", capped[128] = "";
    int note_level = level;
    bool write = true;
    {
        std::lock_guard<std::mutex> guard(g_burst_lock);
        long long second = rlv_real_ms() / 1000;
        if (second != g_burst_second) {
            if (g_burst_capped > 0)
                snprintf(capped, sizeof capped,
                         "%lld lines caused by the network were left out of the log",
                         g_burst_capped);
            g_burst_second = second;
            g_burst_lines = 0;
            g_burst_capped = 0;
        }
        if (g_burst_level == level && strcmp(g_burst_text, text) == 0) {
            if (++g_burst_repeats >= RLV_LOG_BURST_SAME) {
                g_burst_dropped++;
                write = false;
            }
        } else {
            burst_end(note, sizeof note, &note_level);
            copy_text(g_burst_text, sizeof g_burst_text, text);
            g_burst_level = level;
        }
        if (write && ++g_burst_lines > RLV_LOG_NETWORK_PER_SECOND) {
            g_burst_capped++;
            write = false;
        }
    }
    if (capped[0]) log_write_text(LOG_WARN, capped);
    if (note[0]) log_write_text(note_level, note);
    if (write) log_write_text(level, text);
}

void log_network_flush() {
    char note[128] = "";
    int level = LOG_INFO;
    {
        std::lock_guard<std::mutex> guard(g_burst_lock);
        burst_end(note, sizeof note, &level);
        g_burst_text[0] = '\0';
    }
    if (note[0]) log_write_text(level, note);
}
