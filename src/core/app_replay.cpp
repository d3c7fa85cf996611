/*
 * Records received packets as overs, feeds a chosen over back into the receive jitter buffer, and
 * saves overs as Ogg Opus files. Live packets enter through app_replay_note_packet, which opens a
 * new over when the talker or talkgroup changes. A replay works on its own copy in core->replay:
 * start_over makes it, app_replay_step feeds the packets as they fall due, and app_replay_deadline
 * tells the service pass when to return. Live audio and replays share one jitter buffer, so it is
 * reset whenever one has to give way to the other.
 */
#include "core/app_replay.h"

#include "audio/over_file.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "talkgroups/tg_state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Wall-clock time stamps the start of an over for labels and file names. The spacing of packets
// goes by the `now` of the service pass.
int64_t wall_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void utc_fields(int64_t wall_ms, tm *out) {
    const time_t t = (time_t)(wall_ms / 1000);
    gmtime_r(&t, out);
}

void describe(const rlv_over &o, char *out, int size) {
    tm t{};
    utc_fields(o.wall_ms, &t);
    snprintf(out, (size_t)size, "%s on TG %u, %02d:%02d:%02d UTC, %.1f s", o.call[0] ? o.call : "?",
             o.tg, t.tm_hour, t.tm_min, t.tm_sec, (double)over_length_ms(o) / 1000.0);
}

void feed_due(rlv_app *core, int64_t now) {
    rlv_replay *r = core->replay;
    rlv_jitter *j = &core->jitter;
    // With start_ms 10000 and packets at 0, 20 and 40 ms, a pass at 10025 feeds the first two. A
    // late pass catches up by feeding all that is due.
    while (r->next < r->over.packets.size() &&
           r->start_ms + r->over.packets[r->next].at_ms <= now) {
        const rlv_over_packet &p = r->over.packets[r->next];
        // The index serves as the sequence number, so each replay counts from 0 without gaps.
        jitter_insert(j, (uint32_t)r->next, r->over.data.data() + p.offset, p.len, now);
        r->next++;
    }
    if (j->state != RLV_JITTER_IDLE) app_playback_wake(core);
    if (r->next >= r->over.packets.size()) {
        // All fed: the rest plays out as at the end of a live over.
        jitter_play_out(j);
        r->active = false;
        // Frees the copied packets; nothing may use r->over as the playing over after this.
        r->over = rlv_over{};
        log_info("replay: all of it fed");
        app_changed(core);
    }
}

int start_over(rlv_app *core, const rlv_over *o) {
    rlv_replay *r = core->replay;
    // Both refusals come before the running replay is stopped, so a refused start leaves that one
    // playing.
    if (!core->playback_running) {
        log_warn("replay: refused, no sound output");
        return -1;
    }
    if (core->transmitting.load()) {
        log_warn("replay: refused while transmitting");
        return -1;
    }
    if (r->active) app_replay_stop(core, "another replay");
    // `o` points into the store, which the stop above does not touch. The over may still be
    // receiving; the copy holds what has arrived so far and is marked closed.
    r->over = *o;
    r->over.open = false;
    r->next = 0;
    r->active = true;
    r->played++;
    char what[128];
    describe(r->over, what, sizeof what);
    log_info("replay: %s", what);
    // Whatever played before goes; the over starts from an empty buffer.
    jitter_reset(&core->jitter);
    r->start_ms = rlv_now_ms();
    // The first packets go in at once and do not wait for the next service pass.
    feed_due(core, r->start_ms);
    app_changed(core);
    return 0;
}

} // namespace

rlv_replay *app_replay_new() {
    // Gives null when memory is short. The functions that take the core check for that, so the
    // station then runs without replays.
    return new (std::nothrow) rlv_replay;
}

void app_replay_free(rlv_replay *r) {
    delete r;
}

void app_replay_note_packet(rlv_app *core, const uint8_t *payload, int n, int64_t now) {
    rlv_replay *r = core->replay;
    if (!r) return;
    // Stopping empties the jitter buffer, so the live packet must be inserted only after this
    // call, or it would be thrown away with the replay.
    if (r->active) app_replay_stop(core, "live audio");
    const uint32_t tg = core->tg.selected;
    const rlv_talker *t = tg_find_talker(&core->tg, tg);
    const char *call = t ? t->call : "";
    const char *base = t ? t->base : "";
    rlv_over *o = over_store_open(&r->store);
    // The talker's start and stop come over the other connection and can be
    // read a little before or after the datagrams next to them: the packets
    // that come with no talker known go to the over they follow, and an over
    // begun so takes the talker's name when it comes.
    if (o && o->tg == tg && (!t || (o->base[0] == '\0' && o->call[0] == '\0'))) {
        if (t && o->call[0] == '\0') {
            copy_text(o->call, sizeof o->call, call);
            copy_text(o->base, sizeof o->base, base);
        }
    } else if (!o || o->tg != tg || strcmp(o->base, base) != 0) {
        // Base call signs are compared, so a change in the full call sign alone does not split the
        // over.
        over_store_begin(&r->store, tg, call, base, now, wall_now_ms());
    }
    over_store_add(&r->store, payload, n, now);
}

void app_replay_note_end(rlv_app *core, uint32_t tg) {
    rlv_replay *r = core->replay;
    if (!r) return;
    const rlv_over *o = over_store_open(&r->store);
    // A talker who stops on another talkgroup must not close the over being recorded here.
    if (o && (tg == 0 || o->tg == tg)) over_store_end(&r->store);
}

void app_replay_note_talker(rlv_app *core, uint32_t tg) {
    if (core->replay && core->replay->active && tg == core->tg.selected)
        app_replay_stop(core, "a live over started");
}

int app_replay_start(rlv_app *core, const char *callsign) {
    rlv_replay *r = core->replay;
    if (!r) return -1;
    char base[32];
    // A null call sign becomes an empty base, which asks for the newest over of anyone.
    tg_base_callsign(base, sizeof base, callsign ? callsign : "");
    const rlv_over *o = over_store_last(&r->store, base);
    if (!o) {
        if (base[0])
            log_warn("replay: nothing to play, no over from %s kept", base);
        else
            log_warn("replay: nothing to play, no over kept");
        return -1;
    }
    return start_over(core, o);
}

int app_replay_start_id(rlv_app *core, uint64_t id) {
    rlv_replay *r = core->replay;
    const rlv_over *o = r ? over_store_find(&r->store, id) : nullptr;
    // The id may come from a list made earlier, and the over may have been pruned since then.
    if (!o || o->packets.empty()) {
        log_warn("replay: nothing to play, that over is no longer kept");
        return -1;
    }
    return start_over(core, o);
}

void app_replay_stop(rlv_app *core, const char *why) {
    rlv_replay *r = core->replay;
    if (!r || !r->active) return;
    r->active = false;
    r->over = rlv_over{};
    // Counts each stop of a running replay, whether by live audio, a transmission, another replay
    // or the user.
    r->interrupted++;
    // Drops what was fed but not yet played, so the sound ends now and not when the buffer runs
    // dry.
    jitter_reset(&core->jitter);
    log_info("replay: stopped (%s)", why ? why : "asked");
    app_changed(core);
}

bool app_replay_active(const rlv_app *core) {
    return core->replay && core->replay->active;
}

void app_replay_label(const rlv_app *core, char *out, int size) {
    if (size <= 0) return;
    out[0] = '\0';
    if (!app_replay_active(core)) return;
    const rlv_over &o = core->replay->over;
    tm t{};
    utc_fields(o.wall_ms, &t);
    snprintf(out, (size_t)size, "Replay: %s on TG %u, %02d:%02d", o.call[0] ? o.call : "?", o.tg,
             t.tm_hour, t.tm_min);
}

void app_replay_step(rlv_app *core, int64_t now) {
    rlv_replay *r = core->replay;
    if (!r) return;
    if (r->active) {
        if (!core->playback_running || core->transmitting.load())
            app_replay_stop(core, core->transmitting.load() ? "transmitting" : "no sound output");
        else
            feed_due(core, now);
    }
    // Pruning runs at most once a second, with or without a replay.
    if (now - r->prune_ms >= 1000) {
        r->prune_ms = now;
        over_store_prune(&r->store, now);
    }
}

int64_t app_replay_deadline(const rlv_app *core, int64_t limit) {
    const rlv_replay *r = core->replay;
    if (!r || !r->active || r->next >= r->over.packets.size()) return limit;
    // May lie in the past when a pass came late; the next one is then due at once.
    return std::min(limit, r->start_ms + r->over.packets[r->next].at_ms);
}

void over_file_name(const rlv_over &o, char *out, int size) {
    char call[32];
    int n = 0;
    // Keeps at most 31 characters. "dl2xyz/p" becomes "DL2XYZP": dropping the slash also keeps the
    // name from pointing into another folder.
    for (const char *p = o.call; *p && n < (int)sizeof call - 1; ++p)
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
            (*p == '-' && n > 0))
            call[n++] = ascii_upper(*p);
    call[n] = '\0';
    tm t{};
    utc_fields(o.wall_ms, &t);
    // tm counts years from 1900 and months from 0, so 126 and 11 give 202612.
    snprintf(out, (size_t)size, "%s-TG%u-%04d%02d%02d-%02d%02d%02d.opus", n ? call : "UNKNOWN",
             o.tg, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void app_ctl_replay(void *ctx, const char *callsign) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    // The sender of a FIFO command gets no reply here, so a refusal is made audible.
    if (app_replay_start(core, callsign) != 0) app_beep(core, 3);
}

namespace {

// `dir` (resolved) lies inside `root` (resolved when it exists).
bool inside(const std::string &dir, const char *root) {
    // A root that is unset or can't be resolved contains nothing, so the answer is no.
    if (!root || !root[0]) return false;
    char resolved[PATH_MAX];
    if (!realpath(root, resolved)) return false;
    const std::string r = resolved;
    // Needs its own case: the test below would look for a second slash right after the first.
    if (r == "/") return true;
    // The character after the prefix must be a slash, or "/home/ab" would count as inside
    // "/home/a".
    return dir == r ||
           (dir.size() > r.size() && dir.compare(0, r.size(), r) == 0 && dir[r.size()] == '/');
}

// Always gives -1, so that callers can return its result directly.
int refuse(char *out, int size, const char *why, const char *path) {
    snprintf(out, (size_t)size, "%s", why);
    log_warn("save: %s: %s", path, why);
    return -1;
}

} // namespace

int over_save(const rlv_over &o, const char *path, bool own_dirs_only, char *out, int size) {
    if (o.packets.empty()) return refuse(out, size, "nothing to save", path ? path : "");
    if (!path || !path[0]) return refuse(out, size, "no path given", "");
    std::string dir, name;
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        dir = path;
        char file[128];
        over_file_name(o, file, sizeof file);
        name = file;
    } else {
        const std::string p = path;
        const size_t slash = p.rfind('/');
        // "a.opus" gives the folder ".", "/a.opus" gives "/", and "x/y/a.opus" gives "x/y".
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        name = slash == std::string::npos ? p : p.substr(slash + 1);
    }
    // A path ending in a slash whose folder does not exist arrives here with an empty name.
    if (name.empty() || name == "." || name == "..")
        return refuse(out, size, "not a file name", path);
    char resolved[PATH_MAX];
    // Links are resolved before the folder check below, so a link in the home folder is judged by
    // where it leads.
    if (!realpath(dir.c_str(), resolved)) return refuse(out, size, "no such folder", path);
    dir = resolved;
    if (own_dirs_only) {
        char state[512];
        config_state_dir(state, sizeof state);
        if (!inside(dir, getenv("HOME")) && !inside(dir, state))
            return refuse(out, size, "only inside the home or state folder", path);
    }
    const std::string final_path = (dir == "/" ? "" : dir) + "/" + name;
    struct stat there {};
    // lstat looks at the link itself, so a symbolic link under the final name is refused and not
    // followed.
    if (lstat(final_path.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
        return refuse(out, size, "something other than a file is there", path);
    static unsigned counter = 0;
    char tmp_name[64];
    snprintf(tmp_name, sizeof tmp_name, "/.relvane-save-%ld-%u.tmp", (long)getpid(), ++counter);
    // The temporary file is in the target folder because rename can't move a file to another file
    // system.
    const std::string tmp = (dir == "/" ? "" : dir) + tmp_name;
    // O_EXCL makes the open fail if the name exists, so no other file is overwritten.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return refuse(out, size, strerror(errno), path);
    // Synced before the rename, so that the final name does not come to stand for data still
    // unwritten.
    bool ok = over_write_ogg_opus(o, fd) == 0 && fsync(fd) == 0;
    const int err = errno;
    // close comes first in the expression so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), final_path.c_str()) != 0) ok = false;
    if (!ok) {
        // Read before unlink, which may change errno.
        const int why = errno ? errno : err;
        unlink(tmp.c_str());
        return refuse(out, size, why ? strerror(why) : "could not write it", path);
    }
    snprintf(out, (size_t)size, "%s", final_path.c_str());
    char what[128];
    describe(o, what, sizeof what);
    log_info("save: %s to %s", what, final_path.c_str());
    return 0;
}

int app_replay_save(rlv_app *core, const char *callsign, const char *path, bool own_dirs_only,
                    char *out, int size) {
    char base[32];
    tg_base_callsign(base, sizeof base, callsign ? callsign : "");
    const rlv_over *o = core->replay ? over_store_last(&core->replay->store, base) : nullptr;
    if (!o) return refuse(out, size, "nothing to save, no over kept", path ? path : "");
    return over_save(*o, path, own_dirs_only, out, size);
}

void app_ctl_save(void *ctx, const char *path) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    char out[PATH_MAX + 64];
    // Always limited to the home and state folders. The result and any reason for refusal reach
    // the user through the log only.
    app_replay_save(core, "", path, true, out, sizeof out);
}
