// The control FIFO's reader on arbitrary bytes, written into a real pipe in
// pieces of arbitrary size. What it dispatches must be exactly what running
// each complete line of at most 510 bytes without a NUL byte on its own
// dispatches: a line longer than the limit or holding a NUL is never obeyed,
// not in pieces and not its tail or head, and
// a flood is served in bounded slices without losing a command.
#include "base/config.h"
#include "base/log.h"
#include "core/app.h"
#include "core/ctl_fifo.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> g_calls;

void rec(const std::string &s) {
    g_calls.push_back(s);
}
void f_ptt(void *, int v) {
    rec("ptt " + std::to_string(v));
}
void f_tg(void *, int kind, uint32_t tg) {
    rec("tg " + std::to_string(kind) + " " + std::to_string(tg));
}
void f_lock(void *, int v) {
    rec("lock " + std::to_string(v));
}
void f_mute(void *, uint32_t tg, int m) {
    rec("mute " + std::to_string(tg) + " " + std::to_string(m));
}
void f_volume(void *, int pct) {
    rec("volume " + std::to_string(pct));
}
void f_status(void *) {
    rec("status");
}
void f_quit(void *) {
    rec("quit");
}
void f_qsy(void *, uint32_t tg) {
    rec("qsy " + std::to_string(tg));
}
void quiet(int, const char *, void *) {}

void use_recorder(rlv_app *core) {
    core->ctl_ctx = nullptr;
    core->on_ptt = f_ptt;
    core->on_tg = f_tg;
    core->on_lock = f_lock;
    core->on_mute = f_mute;
    core->on_volume = f_volume;
    core->on_status = f_status;
    core->on_quit = f_quit;
    core->on_qsy = f_qsy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = log_install_sink(quiet, nullptr);
    (void)once;
    static rlv_config cfg;
    static rlv_app *core = [] {
        config_defaults(&cfg);
        cfg.status_file[0] = '\0';
        return app_new(&cfg);
    }();
    if (!core || size < 1 || size > 60000) return 0;
    // First byte: the writer's piece size (1..256 bytes); the rest is what
    // the writers send.
    const size_t piece = (size_t)data[0] + 1;
    data++;
    size--;

    // What each complete short line does on its own.
    use_recorder(core);
    g_calls.clear();
    for (size_t at = 0; at < size;) {
        const void *nl = memchr(data + at, '\n', size - at);
        if (!nl) break; // a partial last line waits forever
        size_t len = (size_t)((const uint8_t *)nl - (data + at));
        // A line holding a NUL byte is no command, not even its head.
        if (len <= RLV_CTL_BUF - 2 && !memchr(data + at, '\0', len)) {
            char line[RLV_CTL_BUF];
            memcpy(line, data + at, len);
            line[len] = '\0';
            ctl_line(core, line);
        }
        at += len + 1;
    }
    const std::vector<std::string> expected = g_calls;

    // The same bytes through the pipe.
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) abort();
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    core->ctl_fd = fds[0];
    core->ctl_len = 0;
    core->ctl_skip = 0;
    core->ctl_more = 0;
    g_calls.clear();
    size_t sent = 0;
    int passes = 0;
    while (sent < size || ctl_pending(core)) {
        size_t n = std::min(piece, size - sent);
        if (n > 0 && write(fds[1], data + sent, n) != (ssize_t)n) abort();
        sent += n;
        const size_t before = g_calls.size();
        ctl_read(core);
        if (g_calls.size() - before > RLV_CTL_COMMANDS_PER_PASS) abort();
        if (++passes > 1000000) abort();
    }
    if (g_calls != expected) abort();
    close(fds[0]);
    close(fds[1]);
    core->ctl_fd = -1;
    return 0;
}
