#include "core/ctl_fifo.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_check.h"
#include "core/app_link.h"
#include "core/app_replay.h"
#include "core/app_tx.h"
#include "link/link.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static void disable(rlv_app *core) {
    core->ctl_path[0] = '\0';
    core->ctl_created = 0;
    core->ctl_replaced = 0;
}

// The node at the path is the one this process opened.
static bool still_ours(const rlv_app *core) {
    struct stat sb = {};
    return lstat(core->ctl_path, &sb) == 0 && S_ISFIFO(sb.st_mode) &&
           (uint64_t)sb.st_dev == core->ctl_dev && (uint64_t)sb.st_ino == core->ctl_ino;
}

int ctl_open(rlv_app *core, const char *path) {
    if (!path || !path[0]) return -1;
    copy_text(core->ctl_path, sizeof core->ctl_path, path);
    mkdir_for_file(core->ctl_path);

    struct stat sb = {};
    if (lstat(core->ctl_path, &sb) != 0) {
        if (mkfifo(core->ctl_path, 0600) != 0) {
            log_warn("ctl: cannot create %s: %s — external control disabled", core->ctl_path,
                     strerror(errno));
            disable(core);
            return -1;
        }
        core->ctl_created = 1;
    } else if (!S_ISFIFO(sb.st_mode)) {
        log_warn("ctl: %s exists and is not a FIFO — external control disabled", core->ctl_path);
        disable(core);
        return -1;
    }

    // Read and write: holding a write end ourselves keeps the reader from
    // seeing end-of-file each time a writer closes.
    int fd = open(core->ctl_path, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        log_warn("ctl: cannot open %s: %s — external control disabled", core->ctl_path,
                 strerror(errno));
        if (core->ctl_created) unlink(core->ctl_path);
        disable(core);
        return -1;
    }
    // Whatever was checked above may have been swapped since.
    if (fstat(fd, &sb) != 0 || !S_ISFIFO(sb.st_mode)) {
        close(fd);
        log_warn("ctl: %s exists and is not a FIFO — external control disabled", core->ctl_path);
        disable(core);
        return -1;
    }
    // Commands key the transmitter: take them only from a pipe of our own,
    // not from one another user left at the path (say, under /tmp).
    if (sb.st_uid != geteuid()) {
        close(fd);
        log_warn("ctl: %s belongs to another user — external control disabled", core->ctl_path);
        disable(core);
        return -1;
    }
    core->ctl_fd = fd;
    core->ctl_len = 0;
    core->ctl_dev = (uint64_t)sb.st_dev;
    core->ctl_ino = (uint64_t)sb.st_ino;
    core->ctl_replaced = 0;
    log_info("external control: %s", core->ctl_path);
    return 0;
}

void ctl_close(rlv_app *core) {
    if (core->ctl_fd >= 0) close(core->ctl_fd);
    core->ctl_fd = -1;
    // Whatever was put at the path since is somebody else's.
    if (core->ctl_created && core->ctl_path[0] && still_ours(core)) unlink(core->ctl_path);
    disable(core);
    core->ctl_len = 0;
    core->ctl_skip = 0;
    core->ctl_more = 0;
}

void ctl_watch(rlv_app *core, int64_t now) {
    if (!core->ctl_path[0] || now - core->ctl_watch_ms < RLV_CTL_WATCH_MS) return;
    core->ctl_watch_ms = now;
    struct stat sb = {};
    if (lstat(core->ctl_path, &sb) != 0) {
        if (errno != ENOENT) return;
        // Removed (a clean-up script, a tmp cleaner): made again, so that
        // commands keep working.
        char path[sizeof core->ctl_path];
        copy_text(path, sizeof path, core->ctl_path);
        if (core->ctl_fd >= 0) close(core->ctl_fd);
        core->ctl_fd = -1;
        core->ctl_len = 0;
        core->ctl_skip = 0;
        core->ctl_more = 0;
        log_warn("ctl: %s was removed — making it again", path);
        ctl_open(core, path);
        return;
    }
    if (core->ctl_replaced || ((uint64_t)sb.st_dev == core->ctl_dev &&
                               (uint64_t)sb.st_ino == core->ctl_ino && S_ISFIFO(sb.st_mode)))
        return;
    log_warn("ctl: %s was replaced by something else — left alone, commands are not taken "
             "until it is gone",
             core->ctl_path);
    if (core->ctl_fd >= 0) close(core->ctl_fd);
    core->ctl_fd = -1;
    core->ctl_len = 0;
    core->ctl_skip = 0;
    core->ctl_more = 0;
    core->ctl_created = 0;
    core->ctl_replaced = 1;
}

// Leading decimal digits of `s` as a talkgroup number. False when there are
// none or the number does not fit 32 bits.
static bool leading_u32(const char *s, uint32_t *out) {
    if (*s < '0' || *s > '9') return false;
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (uint64_t)(*s - '0');
        if (v > UINT32_MAX) return false;
    }
    *out = (uint32_t)v;
    return true;
}

// A signed decimal integer (leading digits), clamped to 0..200 as the
// volume command passes it on. False when there are no digits.
static bool leading_volume(const char *s, int *out) {
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (*s < '0' || *s > '9') return false;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v < 1000) v = v * 10 + (*s - '0');
    if (negative) v = -v;
    *out = v > 199 ? 200 : v < 1 ? 0 : (int)v;
    return true;
}

void ctl_line(rlv_app *core, char *line) {
    trim_space(line);
    if (!line[0] || line[0] == '#') return;
    char *arg = line + strcspn(line, " \t");
    if (*arg) *arg++ = '\0';
    trim_space(arg);
    const char *cmd = line;
    log_debug("ctl: %s %s", cmd, arg);
    void *ctx = core->ctl_ctx;

    if (equal_nocase(cmd, "ptt")) {
        if (core->on_ptt) core->on_ptt(ctx, parse_bool(arg));
    } else if (equal_nocase(cmd, "tg")) {
        uint32_t tg = 0;
        if (equal_nocase(arg, "next")) {
            if (core->on_tg) core->on_tg(ctx, 1, 0);
        } else if (equal_nocase(arg, "prev")) {
            if (core->on_tg) core->on_tg(ctx, 2, 0);
        } else if (leading_u32(arg, &tg)) {
            if (core->on_tg) core->on_tg(ctx, 0, tg);
        } else {
            log_warn("ctl: 'tg %s' is not a number", arg);
        }
    } else if (equal_nocase(cmd, "lock")) {
        if (core->on_lock) core->on_lock(ctx, parse_bool(arg));
    } else if (equal_nocase(cmd, "mute") || equal_nocase(cmd, "unmute")) {
        uint32_t tg = 0;
        if (!leading_u32(arg, &tg))
            log_warn("ctl: '%s %s' is not a number", cmd, arg);
        else if (core->on_mute)
            core->on_mute(ctx, tg, equal_nocase(cmd, "mute") ? 1 : 0);
    } else if (equal_nocase(cmd, "volume") || equal_nocase(cmd, "vol")) {
        int pct = 0;
        if (!leading_volume(arg, &pct))
            log_warn("ctl: 'volume %s' is not a number", arg);
        else if (core->on_volume)
            core->on_volume(ctx, pct);
    } else if (equal_nocase(cmd, "qsy")) {
        uint32_t tg = 0;
        if (arg[0] && !leading_u32(arg, &tg))
            log_warn("ctl: 'qsy %s' is not a number", arg);
        else if (core->on_qsy)
            core->on_qsy(ctx, tg);
    } else if (equal_nocase(cmd, "audio")) {
        if (!equal_nocase(arg, "check"))
            log_warn("ctl: 'audio %s' is not a command (audio check)", arg);
        else if (core->on_audio_check)
            core->on_audio_check(ctx);
    } else if (equal_nocase(cmd, "replay")) {
        if (core->on_replay) core->on_replay(ctx, arg);
    } else if (equal_nocase(cmd, "save")) {
        if (!arg[0])
            log_warn("ctl: 'save' needs a path (a folder or a file)");
        else if (core->on_save)
            core->on_save(ctx, arg);
    } else if (equal_nocase(cmd, "status")) {
        if (core->on_status) core->on_status(ctx);
    } else if (equal_nocase(cmd, "quit") || equal_nocase(cmd, "exit")) {
        if (core->on_quit) core->on_quit(ctx);
    } else {
        log_warn("ctl: unknown command '%s'", cmd);
    }
}

// Runs complete lines from the buffer while `budget` lasts and keeps the
// rest (further complete lines and the partial one) for later.
static void run_lines(rlv_app *core, int *budget) {
    int start = 0;
    for (int i = 0; i<core->ctl_len && * budget> 0; ++i) {
        if (core->ctl_buf[i] != '\n') continue;
        core->ctl_buf[i] = '\0';
        --*budget;
        // A NUL would cut the line short and run its head as a command: a
        // line holding one is not a command at all.
        if (memchr(core->ctl_buf + start, '\0', (size_t)(i - start)))
            log_warn("ctl: command line with a NUL byte ignored");
        else
            ctl_line(core, core->ctl_buf + start);
        start = i + 1;
        // A handler may have closed the FIFO (nothing does today, but the
        // buffer must not be used after that).
        if (core->ctl_fd < 0) return;
    }
    if (start > 0) {
        memmove(core->ctl_buf, core->ctl_buf + start, (size_t)(core->ctl_len - start));
        core->ctl_len -= start;
    }
    core->ctl_buf[core->ctl_len] = '\0';
}

void ctl_read(rlv_app *core) {
    // A writer that never stops must not hold the pass: a bounded number of
    // commands each time; the rest waits in the pipe (and the buffer), and
    // ctl_pending() brings the next pass round at once.
    int budget = RLV_CTL_COMMANDS_PER_PASS;
    core->ctl_more = 0;
    while (core->ctl_fd >= 0) {
        run_lines(core, &budget);
        if (core->ctl_fd < 0) return;
        if (budget == 0) {
            core->ctl_more = 1;
            return;
        }
        if (core->ctl_len > RLV_CTL_BUF - 2) {
            // The rest of this line, up to its newline, is not a command.
            log_warn("ctl: over-long command discarded");
            core->ctl_len = 0;
            core->ctl_skip = 1;
        }
        ssize_t n = read(core->ctl_fd, core->ctl_buf + core->ctl_len,
                         (size_t)(RLV_CTL_BUF - 1 - core->ctl_len));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        core->ctl_len += (int)n;
        if (core->ctl_skip) {
            char *nl = (char *)memchr(core->ctl_buf, '\n', (size_t)core->ctl_len);
            if (!nl) {
                core->ctl_len = 0;
                continue;
            }
            int rest = core->ctl_len - (int)(nl + 1 - core->ctl_buf);
            memmove(core->ctl_buf, nl + 1, (size_t)rest);
            core->ctl_len = rest;
            core->ctl_skip = 0;
        }
    }
}

bool ctl_pending(const rlv_app *core) {
    return core->ctl_fd >= 0 && core->ctl_more;
}

static uint64_t rx_packets(const rlv_app *core) {
    return core->link ? link_stats(core->link)->rx_packets : 0;
}
static double loss_pct(const rlv_app *core) {
    return core->link ? link_stats(core->link)->loss_pct : 0.0;
}
static unsigned buffered_ms(const rlv_app *core) {
    return core->playback_running ? jitter_buffered_ms(&core->jitter) : 0;
}

void ctl_status_line(const rlv_app *core, char *out, int size) {
    const rlv_reception r = app_reception(core);
    snprintf(
        out, (size_t)size,
        "status: %s, TG %u%s, %s, rx %llu pkt, lost %.1f%%, buffered %u ms, reception %s "
        "(lost %.1f%% now, %llu late, %llu reordered, %llu twice, %llu rebuilt, %llu "
        "concealed, jitter %d ms, delay %d ms)",
        app_state_word(app_link_state(core)), app_selected_tg(core),
        app_tg_locked(core) ? " LOCKED" : "", core->transmitting.load() ? "TRANSMITTING" : "idle",
        (unsigned long long)rx_packets(core), loss_pct(core), buffered_ms(core),
        app_reception_word(r.quality), r.loss_pct, (unsigned long long)r.late,
        (unsigned long long)r.reordered, (unsigned long long)r.duplicated,
        (unsigned long long)r.recovered, (unsigned long long)r.concealed, r.jitter_ms, r.delay_ms);
}

void ctl_install_defaults(rlv_app *core) {
    core->ctl_ctx = core;
    core->on_ptt = app_ctl_ptt;
    core->on_tg = app_ctl_tg;
    core->on_lock = app_ctl_lock;
    core->on_mute = app_ctl_mute;
    core->on_volume = app_ctl_volume;
    core->on_status = app_ctl_status;
    core->on_quit = app_ctl_quit;
    core->on_qsy = app_ctl_qsy;
    core->on_audio_check = app_ctl_audio_check;
    core->on_replay = app_ctl_replay;
    core->on_save = app_ctl_save;
}

void app_ctl_tg(void *ctx, int kind, uint32_t tg) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    if (kind == 1)
        tg_step(&core->tg, +1);
    else if (kind == 2)
        tg_step(&core->tg, -1);
    else
        tg_select(&core->tg, tg);
    log_info("TG %u", core->tg.selected);
}

void app_ctl_lock(void *ctx, int value) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    tg_set_lock(&core->tg, value == 2 ? !core->tg.locked : value);
}

void app_ctl_mute(void *ctx, uint32_t tg, int mute) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    if (tg == 0) return;
    if (tg_is_muted(&core->tg, tg) != (mute != 0)) tg_toggle_mute(&core->tg, tg);
}

void app_ctl_volume(void *ctx, int percent) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    app_set_volume(core, percent);
    log_info("volume %d%%", core->output_volume_pct);
}

void app_ctl_status(void *ctx) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    char line[512];
    ctl_status_line(core, line, sizeof line);
    log_info("%s", line);
    // The counters behind it, as the minute's statistics give them, so a
    // script can read them before and after whatever it tries.
    app_link_log_stats(core);
    app_log_audio_stats(core);
}

void app_ctl_qsy(void *ctx, uint32_t tg) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    // Whoever keyed the command may be listening, not reading the log.
    if (app_request_qsy(core, tg) != 0) app_beep(core, 3);
}

void app_ctl_quit(void *ctx) {
    static_cast<rlv_app *>(ctx)->quit_requested = 1;
}
