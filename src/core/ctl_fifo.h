// The control FIFO: a named pipe on which other programs (scripts, key
// bindings) drive the running client with one-line text commands.
//
//   ptt on|off|toggle    tg N|next|prev    lock on|off|toggle
//   mute N    unmute N    volume|vol PERCENT    qsy [N]    status    quit|exit
//   replay [CALLSIGN]    save PATH
//
// Commands are read during the service pass and dispatched through the
// core's handler slots; the defaults act on the core directly.
#pragma once
#include <cstdint>

struct rlv_app;

// Handler slots. `ctx` is the core's handler context.
typedef void (*rlv_ctl_mode_fn)(void *ctx, int value);             // 0 off, 1 on, 2 toggle
typedef void (*rlv_ctl_tg_fn)(void *ctx, int kind, uint32_t tg);   // 0 number, 1 next, 2 prev
typedef void (*rlv_ctl_mute_fn)(void *ctx, uint32_t tg, int mute); // 1 mute, 0 unmute
typedef void (*rlv_ctl_volume_fn)(void *ctx, int percent);
typedef void (*rlv_ctl_fn)(void *ctx);
typedef void (*rlv_ctl_qsy_fn)(void *ctx, uint32_t tg); // 0: a free talkgroup
typedef void (*rlv_ctl_text_fn)(void *ctx, const char *arg);

#define RLV_CTL_BUF 512
// Commands run in one service pass at most; a flood waits in the pipe.
#define RLV_CTL_COMMANDS_PER_PASS 64

// Opens (creating when missing, mode 0600) the FIFO at `path`. An empty path
// leaves external control off. Returns 0 when open, -1 otherwise (logged).
int ctl_open(rlv_app *core, const char *path);
// Reads what is waiting and runs complete lines, at most
// RLV_CTL_COMMANDS_PER_PASS of them (service pass step 1).
void ctl_read(rlv_app *core);
// True when the last ctl_read() stopped at its bound: more commands may wait
// (in the buffer, where no descriptor shows them), so the next pass is due now.
bool ctl_pending(const rlv_app *core);
// Runs one command line (without its newline; trimmed in place).
void ctl_line(rlv_app *core, char *line);
// Closes the descriptor; removes the node only if this process created it
// and it is still the one at the path (same device and inode).
void ctl_close(rlv_app *core);
// Looks at the path once every RLV_CTL_WATCH_MS (service pass step 1): a
// FIFO that was removed is made again; anything else that now sits at the
// path (another FIFO, a file, a link) is reported once and left alone, and
// commands are off until the path is free again.
void ctl_watch(rlv_app *core, int64_t now);
#define RLV_CTL_WATCH_MS 1000

// Installs the default handlers with the core as their context.
void ctl_install_defaults(rlv_app *core);

// "status: connected, TG 91 LOCKED, idle, rx 12 pkt, lost 0.0%, buffered 60 ms"
void ctl_status_line(const rlv_app *core, char *out, int size);

// Default handlers (ctx is the core).
void app_ctl_ptt(void *ctx, int mode);
void app_ctl_tg(void *ctx, int kind, uint32_t tg);
void app_ctl_lock(void *ctx, int value);
void app_ctl_mute(void *ctx, uint32_t tg, int mute);
void app_ctl_volume(void *ctx, int percent);
void app_ctl_status(void *ctx);
void app_ctl_quit(void *ctx);
void app_ctl_qsy(void *ctx, uint32_t tg);
