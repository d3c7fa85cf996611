// Overs heard lately, played again.
//
// Every over received is kept as it arrived (audio/over_store.h): its Opus
// packets with their arrival times, the talker and the talkgroup. A replay
// feeds one of them into the receive jitter buffer at the packets' original
// spacing, so it is concealed, scaled and played exactly as live audio is.
// A replay never goes to the reflector, and live audio always wins: a live
// packet, or a talker starting on the selected talkgroup, ends it at once.
#pragma once
#include "audio/over_store.h"

#include <cstdint>

struct rlv_app;

struct rlv_replay {
    rlv_over_store store;
    // The over playing (a copy: the store may drop it meanwhile).
    bool active = false;
    rlv_over over;
    size_t next = 0;      // the next packet to feed
    int64_t start_ms = 0; // the core's clock at the first packet fed
    int64_t prune_ms = 0;
    uint64_t played = 0;      // replays started
    uint64_t interrupted = 0; // replays cut short by live audio
};

rlv_replay *app_replay_new();
void app_replay_free(rlv_replay *r);

// Received audio, as the link hands it to the core: kept with the talker of
// the selected talkgroup (a new over when the talker or the talkgroup
// changed). Ends a replay first.
void app_replay_note_packet(rlv_app *core, const uint8_t *payload, int n, int64_t now);
// The over on `tg` (or any, for 0) is complete.
void app_replay_note_end(rlv_app *core, uint32_t tg);
// A talker started on `tg`: a replay ends when it is the selected talkgroup.
void app_replay_note_talker(rlv_app *core, uint32_t tg);

// Plays the newest over, or the newest of `callsign` (matched by its base
// call sign; empty or nullptr for any). Returns 0 when it started; -1 with a
// log line saying why otherwise (nothing kept, no sound, transmitting).
int app_replay_start(rlv_app *core, const char *callsign);
// Plays the over with `id` (as for app_replay_start).
int app_replay_start_id(rlv_app *core, uint64_t id);
// Ends a replay (its audio is discarded); `why` goes to the log.
void app_replay_stop(rlv_app *core, const char *why);
bool app_replay_active(const rlv_app *core);
// "Replay: DL2XYZ on TG 91, 14:02" while one plays; empty otherwise.
void app_replay_label(const rlv_app *core, char *out, int size);

// Service pass: feeds the packets now due, drops what outlived the bounds.
void app_replay_step(rlv_app *core, int64_t now);
// By when the pass must come to feed the next packet (`limit` when no
// replay runs).
int64_t app_replay_deadline(const rlv_app *core, int64_t limit);

// "DL2XYZ-TG91-20261218-140203.opus": call sign (its characters outside
// A-Z, a-z, 0-9 and '-' left out, and a leading '-'), talkgroup and UTC
// start time.
void over_file_name(const rlv_over &o, char *out, int size);
// Saves `o` as an Ogg Opus file (audio/over_file.h). `path` is a directory
// (the file is named by over_file_name) or a file path. With `own_dirs_only`
// (commands from other programs) it must lie inside the user's home or state
// directory. The file is written to a new temporary name beside it (never
// through a symbolic link) and renamed into place; only a regular file is
// replaced. Returns 0 and the path written in `out`, or -1 (logged, `out`
// holding the reason).
int over_save(const rlv_over &o, const char *path, bool own_dirs_only, char *out, int size);
// Saves the newest over (of `callsign` when not empty) as over_save does.
int app_replay_save(rlv_app *core, const char *callsign, const char *path, bool own_dirs_only,
                    char *out, int size);
// Default FIFO handlers: "replay [CALLSIGN]", "save PATH" (the newest over,
// inside the home or state directory only).
void app_ctl_replay(void *ctx, const char *callsign);
void app_ctl_save(void *ctx, const char *path);
