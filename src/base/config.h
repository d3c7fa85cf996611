// The configuration record and the parser of the `key = value` file.
#pragma once
#include <cstdint>

#define RLV_TG_LIST_MAX 64

struct rlv_tg_entry {
    uint32_t tg;
    int32_t prio; // number of '+' marks, 0..3
};

struct rlv_tg_list {
    rlv_tg_entry entries[RLV_TG_LIST_MAX];
    int32_t count;
};

struct rlv_config {
    char callsign[32];
    char email[128];
    char reflector[256];
    int32_t port;
    char pki_dir[512];
    double latitude;
    double longitude;
    char location[64];
    rlv_tg_list switchable;
    rlv_tg_list monitored;
    uint32_t default_tg;
    int32_t lock_on_start;
    int32_t linger_seconds;
    int32_t idle_seconds;
    char tg_order[16];
    char input_device[256];
    char output_device[256];
    int32_t output_volume_pct;
    int32_t mic_agc;
    int32_t mic_agc_target_pct;
    int32_t mic_gain;
    int32_t jitter_ms;
    int32_t tail_trim_ms;
    int32_t roger_beep;
    int32_t roger_beep_min_sec;
    int32_t auto_duck;
    int32_t auto_duck_quiet_pct;
    int32_t tx_timeout_sec;
    char ctl_fifo[512];
    int32_t unicode;
    int32_t show_log_pane;
    char log_file[512];
    char log_level[16];
    char lock_file[512];
    char status_file[512];
};

// Clears the record and fills in every default, forming the state directory
// and the default file paths from the environment.
void config_defaults(rlv_config *cfg);

// The per-user state directory ("$XDG_STATE_HOME/relvane",
// "$HOME/.local/state/relvane" or "./.relvane").
void config_state_dir(char *out, int size);

// Parses the file at `path` over what `cfg` holds. Returns 0 when the file was
// read, -1 when it could not be opened (after logging why).
int config_load(rlv_config *cfg, const char *path);

// Applies one `key = value` pair as a file line would (the value already
// trimmed and unquoted). Returns 0 when the key was known.
int config_set(rlv_config *cfg, const char *key, const char *value);

// Parses a talkgroup list; returns the number of entries (0..64) or -1 when
// the list is rejected. Writes at most 64 entries.
int config_parse_tg_list(const char *text, rlv_tg_entry *entries);
// Formats entries as "2600+, 91++" into a 1024-byte buffer.
void config_format_tg_list(char *out, const rlv_tg_entry *entries, int count);
