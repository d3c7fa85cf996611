#include "base/config.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

enum key_type { K_TEXT, K_CALL, K_PATH, K_INT, K_REAL, K_BOOL, K_CHOICE, K_TGLIST };

struct key_def {
    const char *name;
    key_type type;
    size_t offset;
    size_t size;   // field size for texts
    double lo, hi; // range for numbers
    const char *choices;
    bool is_unsigned;
};

#define F(field) offsetof(rlv_config, field), sizeof(((rlv_config *)nullptr)->field)
const key_def g_keys[] = {
    {"callsign", K_CALL, F(callsign), 0, 0, nullptr, false},
    {"email", K_TEXT, F(email), 0, 0, nullptr, false},
    {"reflector", K_TEXT, F(reflector), 0, 0, nullptr, false},
    {"port", K_INT, F(port), 1, 65535, nullptr, false},
    {"pki_dir", K_PATH, F(pki_dir), 0, 0, nullptr, false},
    {"latitude", K_REAL, F(latitude), -90, 90, nullptr, false},
    {"longitude", K_REAL, F(longitude), -180, 180, nullptr, false},
    {"location", K_TEXT, F(location), 0, 0, nullptr, false},
    {"switchable", K_TGLIST, F(switchable), 0, 0, nullptr, false},
    {"monitored", K_TGLIST, F(monitored), 0, 0, nullptr, false},
    {"default_tg", K_INT, F(default_tg), 0, 4294967295.0, nullptr, true},
    {"lock_on_start", K_BOOL, F(lock_on_start), 0, 0, nullptr, false},
    {"linger_seconds", K_INT, F(linger_seconds), 10, 300, nullptr, false},
    {"idle_seconds", K_INT, F(idle_seconds), 0, 3600, nullptr, false},
    {"tg_order", K_CHOICE, F(tg_order), 0, 0, "numeric|lastheard", false},
    {"input_device", K_TEXT, F(input_device), 0, 0, nullptr, false},
    {"output_device", K_TEXT, F(output_device), 0, 0, nullptr, false},
    {"output_volume_pct", K_INT, F(output_volume_pct), 0, 100, nullptr, false},
    {"mic_agc", K_BOOL, F(mic_agc), 0, 0, nullptr, false},
    {"mic_agc_target_pct", K_INT, F(mic_agc_target_pct), 5, 95, nullptr, false},
    {"mic_gain", K_INT, F(mic_gain), -20, 40, nullptr, false},
    {"jitter_ms", K_INT, F(jitter_ms), 40, 300, nullptr, false},
    {"tail_trim_ms", K_INT, F(tail_trim_ms), 0, 1000, nullptr, false},
    {"roger_beep", K_BOOL, F(roger_beep), 0, 0, nullptr, false},
    {"roger_beep_min_sec", K_INT, F(roger_beep_min_sec), 0, 60, nullptr, false},
    {"auto_duck", K_BOOL, F(auto_duck), 0, 0, nullptr, false},
    {"auto_duck_quiet_pct", K_INT, F(auto_duck_quiet_pct), 0, 50, nullptr, false},
    {"tx_timeout_sec", K_INT, F(tx_timeout_sec), 0, 3600, nullptr, false},
    {"ctl_fifo", K_PATH, F(ctl_fifo), 0, 0, nullptr, false},
    {"unicode", K_BOOL, F(unicode), 0, 0, nullptr, false},
    {"show_log_pane", K_BOOL, F(show_log_pane), 0, 0, nullptr, false},
    {"log_file", K_PATH, F(log_file), 0, 0, nullptr, false},
    {"log_level", K_CHOICE, F(log_level), 0, 0, "err|warn|info|debug", false},
    {"lock_file", K_PATH, F(lock_file), 0, 0, nullptr, false},
    {"status_file", K_PATH, F(status_file), 0, 0, nullptr, false},
};
#undef F

const char *env_nonempty(const char *name) {
    const char *v = getenv(name);
    return (v && v[0]) ? v : nullptr;
}

const key_def *find_key(const char *name) {
    for (const auto &k : g_keys)
        if (equal_nocase(k.name, name)) return &k;
    return nullptr;
}

bool choice_ok(const char *choices, const char *value) {
    const char *p = choices;
    while (*p) {
        const char *bar = strchr(p, '|');
        size_t len = bar ? (size_t)(bar - p) : strlen(p);
        char choice[32];
        if (len < sizeof choice) {
            memcpy(choice, p, len);
            choice[len] = '\0';
            if (equal_nocase(choice, value)) return true;
        }
        if (!bar) break;
        p = bar + 1;
    }
    return false;
}

bool only_space(const char *p) {
    while (*p) {
        if (!strchr(" \t\n\v\f\r", *p)) return false;
        p++;
    }
    return true;
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

void store_int(const key_def &k, void *field, long long v) {
    if (k.is_unsigned)
        *(uint32_t *)field = (uint32_t)v;
    else
        *(int32_t *)field = (int32_t)v;
}

} // namespace

void config_state_dir(char *out, int size) {
    if (const char *xdg = env_nonempty("XDG_STATE_HOME"))
        snprintf(out, size, "%s/relvane", xdg);
    else if (const char *home = env_nonempty("HOME"))
        snprintf(out, size, "%s/.local/state/relvane", home);
    else
        snprintf(out, size, "./.relvane");
}

void config_defaults(rlv_config *cfg) {
    memset(cfg, 0, sizeof *cfg);
    char state[512];
    config_state_dir(state, sizeof state);
    cfg->port = 5300;
    if (const char *home = env_nonempty("HOME"))
        snprintf(cfg->pki_dir, sizeof cfg->pki_dir, "%s/.config/relvane/pki", home);
    else
        copy_text(cfg->pki_dir, sizeof cfg->pki_dir, "./pki");
    cfg->linger_seconds = 30;
    cfg->idle_seconds = 60;
    copy_text(cfg->tg_order, sizeof cfg->tg_order, "numeric");
    copy_text(cfg->input_device, sizeof cfg->input_device, "default");
    copy_text(cfg->output_device, sizeof cfg->output_device, "default");
    cfg->output_volume_pct = 100;
    cfg->mic_agc = 1;
    cfg->mic_agc_target_pct = 30;
    cfg->jitter_ms = 80;
    cfg->roger_beep = 1;
    cfg->roger_beep_min_sec = 3;
    cfg->auto_duck_quiet_pct = 5;
    cfg->tx_timeout_sec = 120;
    snprintf(cfg->ctl_fifo, sizeof cfg->ctl_fifo, "%.500s/ctl", state);
    cfg->unicode = 1;
    snprintf(cfg->log_file, sizeof cfg->log_file, "%.490s/relvane.log", state);
    copy_text(cfg->log_level, sizeof cfg->log_level, "info");
    snprintf(cfg->lock_file, sizeof cfg->lock_file, "%.490s/relvane.lock", state);
    snprintf(cfg->status_file, sizeof cfg->status_file, "%.500s/status", state);
}

int config_parse_tg_list(const char *text, rlv_tg_entry *entries) {
    int count = 0;
    const char *p = text ? text : "";
    for (;;) {
        while (*p && (strchr(" \t\n\v\f\r", *p) || *p == ','))
            p++;
        if (!*p) break;
        if (*p < '0' || *p > '9') {
            log_warn("config: talkgroup list: unexpected '%c' in \"%s\"", *p, text);
            return -1;
        }
        // The whole number is read (saturating like strtoul) so the message
        // names what was written, not just the first digits past the limit.
        unsigned long number = 0;
        while (*p >= '0' && *p <= '9') {
            const unsigned long digit = (unsigned long)(*p - '0');
            if (number > (ULONG_MAX - digit) / 10)
                number = ULONG_MAX;
            else
                number = number * 10 + digit;
            p++;
        }
        if (number > 4294967295UL) {
            log_warn("config: talkgroup %lu out of range", number);
            return -1;
        }
        int plus = 0;
        while (*p == '+') {
            plus++;
            p++;
        }
        if (plus > 3) {
            log_warn("config: talkgroup %lu: %d '+' is more than the %d supported", number, plus,
                     3);
            plus = 3;
        }
        while (*p && strchr(" \t\n\v\f\r", *p))
            p++;
        if (*p && *p != ',') {
            log_warn("config: talkgroup list: unexpected '%c' after %lu", *p, number);
            return -1;
        }
        int found = -1;
        for (int i = 0; i < count; i++)
            if (entries[i].tg == (uint32_t)number) found = i;
        if (found >= 0) {
            if (plus > entries[found].prio) entries[found].prio = plus;
            continue;
        }
        if (count == RLV_TG_LIST_MAX) {
            log_warn("config: more than %d talkgroups in a list, ignoring the rest",
                     RLV_TG_LIST_MAX);
            break;
        }
        entries[count].tg = (uint32_t)number;
        entries[count].prio = plus;
        count++;
    }
    return count;
}

void config_format_tg_list(char *out, const rlv_tg_entry *entries, int count) {
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < count; i++) {
        char item[24];
        int prio = entries[i].prio > 3 ? 3 : (entries[i].prio < 0 ? 0 : entries[i].prio);
        int n =
            snprintf(item, sizeof item, "%s%u%.*s", i > 0 ? ", " : "", entries[i].tg, prio, "+++");
        if (used + (size_t)n >= 1024) break;
        memcpy(out + used, item, (size_t)n + 1);
        used += (size_t)n;
    }
}

int config_set(rlv_config *cfg, const char *key, const char *value) {
    const key_def *k = find_key(key);
    if (!k) {
        log_warn("config: unknown key '%s' (ignored)", key);
        return -1;
    }
    void *field = (char *)cfg + k->offset;
    switch (k->type) {
    case K_TEXT:
        copy_text((char *)field, k->size, value);
        break;
    case K_CALL: {
        char *out = (char *)field;
        copy_text(out, k->size, value);
        for (char *c = out; *c; c++)
            if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
        break;
    }
    case K_PATH: {
        const char *home = env_nonempty("HOME");
        if (home && (strcmp(value, "~") == 0 || strncmp(value, "~/", 2) == 0))
            snprintf((char *)field, k->size, "%s%s", home, value + 1);
        else
            copy_text((char *)field, k->size, value);
        break;
    }
    case K_INT: {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(value, &end, 10);
        if (end == value || errno == ERANGE || !only_space(end)) {
            log_warn("config: %s = '%s' is not a number (ignored)", k->name, value);
            break;
        }
        if ((double)v < k->lo || (double)v > k->hi) {
            log_warn("config: %s = %lld is outside %.0f..%.0f (clamped)", k->name, v, k->lo, k->hi);
            v = (double)v < k->lo ? (long long)k->lo : (long long)k->hi;
        }
        store_int(*k, field, v);
        break;
    }
    case K_REAL: {
        char *end = nullptr;
        double v = strtod_l(value, &end, c_locale());
        if (end == value || !only_space(end)) {
            log_warn(
                "config: %s = '%s' is not a number — use '.' as the decimal separator (ignored)",
                k->name, value);
            break;
        }
        // A NaN compares false against both bounds; it is outside the range too.
        if (!(v >= k->lo && v <= k->hi)) {
            log_warn("config: %s = %g is outside %g..%g (ignored)", k->name, v, k->lo, k->hi);
            break;
        }
        *(double *)field = v;
        break;
    }
    case K_BOOL: {
        int b = parse_bool(value);
        if (b == 2) {
            log_warn("config: %s = '%s' is not a boolean (ignored)", k->name, value);
            break;
        }
        *(int32_t *)field = b;
        break;
    }
    case K_CHOICE:
        if (!choice_ok(k->choices, value)) {
            log_warn("config: %s = '%s' is not one of {%s} (ignored)", k->name, value, k->choices);
            break;
        }
        copy_text((char *)field, k->size, value);
        break;
    case K_TGLIST: {
        rlv_tg_list scratch = {};
        int n = config_parse_tg_list(value, scratch.entries);
        if (n < 0) {
            log_warn("config: %s: list not applied", k->name);
            break;
        }
        scratch.count = n;
        *(rlv_tg_list *)field = scratch;
        break;
    }
    }
    return 0;
}

// Removes the comment from one raw line: '#' or ';' ends it unless a
// backslash stands right before it (the backslash is dropped).
static void strip_comment(char *line) {
    char *out = line;
    for (const char *in = line; *in; in++) {
        if (in[0] == '\\' && (in[1] == '#' || in[1] == ';')) {
            *out++ = in[1];
            in++;
            continue;
        }
        if (*in == '#' || *in == ';') break;
        *out++ = *in;
    }
    *out = '\0';
}

// A configuration file holds a few dozen short lines; anything much larger
// is not one.
#define CONFIG_FILE_MAX (1024 * 1024)
#define CONFIG_LINE_MAX 2047

// One line of the file (without its newline): comments, key, value.
static void config_line(rlv_config *cfg, const char *path, int lineno, char *line) {
    strip_comment(line);
    trim_space(line);
    if (!line[0]) return;
    char *eq = strchr(line, '=');
    if (!eq) {
        log_warn("config: %s:%d: no '=' (ignored)", path, lineno);
        return;
    }
    *eq = '\0';
    char *key = line;
    char *value = eq + 1;
    trim_space(key);
    trim_space(value);
    if (!key[0]) return;
    size_t vlen = strlen(value);
    if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) {
        value[vlen - 1] = '\0';
        value++;
    }
    config_set(cfg, key, value);
}

int config_load(rlv_config *cfg, const char *path) {
    char *text = nullptr;
    size_t size = 0;
    char why[128];
    if (read_regular_file(path, CONFIG_FILE_MAX, &text, &size, why, sizeof why) != 0) {
        log_err("config: cannot open %s: %s", path, why);
        return -1;
    }
    // Lines end at a newline only: every other byte, a NUL too, belongs to
    // the line it stands in, so the tail of a long line never becomes a line
    // of its own.
    int lineno = 0;
    for (size_t at = 0; at < size;) {
        const char *nl = (const char *)memchr(text + at, '\n', size - at);
        size_t len = (nl ? (size_t)(nl - text) : size) - at;
        char *line = text + at;
        at += len + 1;
        lineno++;
        if (len > CONFIG_LINE_MAX) {
            log_warn("config: %s:%d: line longer than %d bytes (ignored)", path, lineno,
                     CONFIG_LINE_MAX);
            continue;
        }
        if (memchr(line, '\0', len)) {
            log_warn("config: %s:%d: NUL byte in the line (ignored)", path, lineno);
            continue;
        }
        line[len] = '\0';
        config_line(cfg, path, lineno, line);
    }
    free(text);
    return 0;
}
