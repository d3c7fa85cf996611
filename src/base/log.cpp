#include "base/log.h"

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
std::atomic<rlv_log_sink> g_sink{nullptr};
void *g_sink_ctx = nullptr;
bool g_sink_installed = false;
FILE *g_file = nullptr;
std::mutex g_lock;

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
    rlv_log_sink sink = g_sink.load(std::memory_order_acquire);
    if (sink) {
        sink(level, text, g_sink_ctx);
        return;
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
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_sink_installed) return 0;
    g_sink_installed = true;
    g_sink_ctx = ctx;
    g_sink.store(sink, std::memory_order_release);
    return 1;
}

void log_remove_sink() {
    g_sink.store(nullptr, std::memory_order_release);
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_file) fclose(g_file);
    g_file = nullptr;
    g_sink_installed = false;
    g_sink_ctx = nullptr;
}

int log_open_file(const char *path) {
    if (!path || !path[0]) return 0;
    // On a first run the state directory does not exist yet; without this the
    // first session would have no log file at all.
    mkdir_for_file(path);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        log_warn("log file %s could not be opened, logging to stderr only", path);
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_file) fclose(g_file);
    g_file = f;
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
    fputs(line, g_file);
    fputc('\n', g_file);
    fflush(g_file);
}
