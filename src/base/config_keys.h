// The configuration file's keys: one table that the file reader, the
// preferences' writer and the preferences dialog all read (name, kind,
// range or choices, default, and whether a change applies to the running
// program without a restart).
#pragma once
#include <cstddef>

enum rlv_key_kind {
    RLV_KEY_TEXT,
    RLV_KEY_CALL, // text, stored upper-cased
    RLV_KEY_PATH, // text; a leading "~" or "~/" is the home directory
    RLV_KEY_INT,
    RLV_KEY_UINT,
    RLV_KEY_REAL,
    RLV_KEY_BOOL,
    RLV_KEY_CHOICE,
    RLV_KEY_TGLIST,
};

struct rlv_config_key {
    const char *name;
    rlv_key_kind kind;
    size_t offset;       // of the field in rlv_config
    size_t size;         // of the field
    double lo, hi;       // range of numbers (integers out of range are clamped, reals refused)
    const char *choices; // "a|b|c" for a choice
    // The default as the file would write it. "$STATE/name" lies in the state
    // directory; "$HOME/path" under the home directory, or "./<last part of
    // path>" when there is no home directory. Null: empty, zero or off.
    const char *def;
    bool live;          // a change applies to the running program at once
    bool terminal_only; // the terminal client's option: kept in the file, not read here
};

// Every key, in the order of the record (and of the starter file).
const rlv_config_key *config_keys(int *count);
// The key of that name (ASCII case ignored), or null.
const rlv_config_key *config_key_find(const char *name);
