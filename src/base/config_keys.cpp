/*
 * Maps configuration key names to members of the configuration record, with the rules for
 * converting each one's text. The parser looks a row up by name, then uses its offset and size to
 * reach the member and its kind to decide what type to write there. The defaults pass walks the
 * same rows in order and feeds each default string through that conversion, so a default has to be
 * valid for its own kind and range. The rows are constant and shared by their readers, so nothing
 * needs to be initialised before a lookup.
 */
#include "base/config_keys.h"

#include "base/config.h"
#include "base/text.h"

#include <cstddef>

namespace {

// Expands to two initialisers, the offset and the size, and so fills two columns of a row. The
// null pointer is never dereferenced, since sizeof doesn't evaluate its operand. For F(callsign)
// the size is 32, the whole array, which is the limit the parser passes on when it copies text.
// The macro ties a row to a member but not to its type: the kind beside it must be chosen to
// match, such as RLV_KEY_UINT for a uint32_t or RLV_KEY_REAL for a double, or the parser writes
// the wrong representation.
#define F(field) offsetof(rlv_config, field), sizeof(((rlv_config *)nullptr)->field)
// clang-format off
const rlv_config_key g_keys[] = {
    // name                  kind            field                      lo     hi            choices                 default                      live   terminal
    {"callsign",            RLV_KEY_CALL,   F(callsign),               0,     0,            nullptr,                nullptr,                     false, false},
    {"email",               RLV_KEY_TEXT,   F(email),                  0,     0,            nullptr,                nullptr,                     false, false},
    {"reflector",           RLV_KEY_TEXT,   F(reflector),              0,     0,            nullptr,                nullptr,                     false, false},
    {"port",                RLV_KEY_INT,    F(port),                   1,     65535,        nullptr,                "5300",                      false, false},
    {"pki_dir",             RLV_KEY_PATH,   F(pki_dir),                0,     0,            nullptr,                "$HOME/.config/relvane/pki", false, false},
    {"latitude",            RLV_KEY_REAL,   F(latitude),               -90,   90,           nullptr,                nullptr,                     false, false},
    {"longitude",           RLV_KEY_REAL,   F(longitude),              -180,  180,          nullptr,                nullptr,                     false, false},
    {"location",            RLV_KEY_TEXT,   F(location),               0,     0,            nullptr,                nullptr,                     false, false},
    {"switchable",          RLV_KEY_TGLIST, F(switchable),             0,     0,            nullptr,                nullptr,                     true,  false},
    {"monitored",           RLV_KEY_TGLIST, F(monitored),              0,     0,            nullptr,                nullptr,                     true,  false},
    {"default_tg",          RLV_KEY_UINT,   F(default_tg),             0,     4294967295.0, nullptr,                nullptr,                     false, false},
    {"lock_on_start",       RLV_KEY_BOOL,   F(lock_on_start),          0,     0,            nullptr,                nullptr,                     false, false},
    {"linger_seconds",      RLV_KEY_INT,    F(linger_seconds),         10,    300,          nullptr,                "30",                        false, false},
    {"idle_seconds",        RLV_KEY_INT,    F(idle_seconds),           0,     3600,         nullptr,                "60",                        false, false},
    {"tg_order",            RLV_KEY_CHOICE, F(tg_order),               0,     0,            "numeric|lastheard",    "numeric",                   false, false},
    {"input_device",        RLV_KEY_TEXT,   F(input_device),           0,     0,            nullptr,                "default",                   true,  false},
    {"output_device",       RLV_KEY_TEXT,   F(output_device),          0,     0,            nullptr,                "default",                   true,  false},
    {"output_volume_pct",   RLV_KEY_INT,    F(output_volume_pct),      0,     100,          nullptr,                "100",                       true,  false},
    {"mic_agc",             RLV_KEY_BOOL,   F(mic_agc),                0,     0,            nullptr,                "on",                        false, false},
    {"mic_agc_target_pct",  RLV_KEY_INT,    F(mic_agc_target_pct),     5,     95,           nullptr,                "30",                        false, false},
    {"mic_gain",            RLV_KEY_INT,    F(mic_gain),               -20,   40,           nullptr,                nullptr,                     false, false},
    {"jitter_ms",           RLV_KEY_INT,    F(jitter_ms),              40,    300,          nullptr,                "80",                        false, false},
    {"tail_trim_ms",        RLV_KEY_INT,    F(tail_trim_ms),           0,     1000,         nullptr,                nullptr,                     false, false},
    {"roger_beep",          RLV_KEY_BOOL,   F(roger_beep),             0,     0,            nullptr,                "on",                        false, false},
    {"roger_beep_min_sec",  RLV_KEY_INT,    F(roger_beep_min_sec),     0,     60,           nullptr,                "3",                         false, false},
    {"auto_duck",           RLV_KEY_BOOL,   F(auto_duck),              0,     0,            nullptr,                nullptr,                     false, false},
    {"auto_duck_quiet_pct", RLV_KEY_INT,    F(auto_duck_quiet_pct),    0,     50,           nullptr,                "5",                         false, false},
    {"tx_timeout_sec",      RLV_KEY_INT,    F(tx_timeout_sec),         0,     3600,         nullptr,                "120",                       false, false},
    {"ctl_fifo",            RLV_KEY_PATH,   F(ctl_fifo),               0,     0,            nullptr,                "$STATE/ctl",                false, false},
    {"unicode",             RLV_KEY_BOOL,   F(unicode),                0,     0,            nullptr,                "on",                        false, true},
    {"show_log_pane",       RLV_KEY_BOOL,   F(show_log_pane),          0,     0,            nullptr,                nullptr,                     false, true},
    {"log_file",            RLV_KEY_PATH,   F(log_file),               0,     0,            nullptr,                "$STATE/relvane.log",        false, false},
    {"log_level",           RLV_KEY_CHOICE, F(log_level),              0,     0,            "err|warn|info|debug",  "info",                      false, false},
    {"lock_file",           RLV_KEY_PATH,   F(lock_file),              0,     0,            nullptr,                "$STATE/relvane.lock",       false, false},
    {"status_file",         RLV_KEY_PATH,   F(status_file),            0,     0,            nullptr,                "$STATE/status",             false, false},
};
// clang-format on
#undef F

} // namespace

// Returns the table itself, not a copy: it has static storage, so the pointer stays valid for the
// life of the program and must not be freed. Callers that don't need the length may pass a null
// `count`.
const rlv_config_key *config_keys(int *count) {
    // Derived from the array, so a new row is counted without changing a number here.
    if (count) *count = (int)(sizeof g_keys / sizeof g_keys[0]);
    return g_keys;
}

// A linear scan that returns the first match, so two names differing only in case would hide the
// second row. "Port" and "port" find the same row.
const rlv_config_key *config_key_find(const char *name) {
    for (const auto &k : g_keys)
        if (equal_nocase(k.name, name)) return &k;
    // config_set() relies on null to tell an unknown key from a known key with a bad value.
    return nullptr;
}
