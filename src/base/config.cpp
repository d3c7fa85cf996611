/*
 * Fills the configuration record from built-in defaults and then from a text file. Both routes end
 * in apply_value(), which uses a key's table row to find the field by offset and convert the text
 * by kind, so defaults pass the same checks as user input. config_defaults() must run first
 * because it clears the record; config_load() then overwrites only the keys it meets, a later line
 * winning over an earlier one. A bad line or value is logged and skipped, and only a file that
 * can't be opened makes the load fail.
 */
#include "base/config.h"

#include "base/config_keys.h"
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
#include <sys/stat.h>

namespace {

const char *env_nonempty(const char *name) {
    const char *v = getenv(name);
    return (v && v[0]) ? v : nullptr;
}

// Compares the value with each '|'-separated piece, ignoring case. A piece of 32 characters or
// more doesn't fit the buffer and is never matched, so choices in the key table must stay shorter.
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
    // Created once and kept for the life of the process. Real numbers are parsed with it so that
    // '.' stays the decimal separator whatever locale the program has set.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

void store_int(const rlv_config_key &k, void *field, long long v) {
    // Writes through a pointer type picked by kind, so the row's kind must agree with the member's
    // type in rlv_config.
    if (k.kind == RLV_KEY_UINT)
        *(uint32_t *)field = (uint32_t)v;
    else
        *(int32_t *)field = (int32_t)v;
}

// Converts `value` by the key's kind and stores it; a value the key cannot
// take is reported and leaves the field as it was.
void apply_value(rlv_config *cfg, const rlv_config_key *k, const char *value) {
    // The offset comes from the key table; nothing here checks that the kind matches the field, so
    // a wrong row would overwrite neighbouring members.
    void *field = (char *)cfg + k->offset;
    switch (k->kind) {
    case RLV_KEY_TEXT:
        copy_text((char *)field, k->size, value);
        break;
    case RLV_KEY_CALL: {
        char *out = (char *)field;
        copy_text(out, k->size, value);
        for (char *c = out; *c; c++)
            if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
        break;
    }
    case RLV_KEY_PATH: {
        const char *home = env_nonempty("HOME");
        // Only "~" and "~/..." are expanded. Skipping one character keeps the slash, so "~/x" with
        // HOME=/home/u becomes "/home/u/x"; "~name/x" is copied as written.
        if (home && (strcmp(value, "~") == 0 || strncmp(value, "~/", 2) == 0))
            snprintf((char *)field, k->size, "%s%s", home, value + 1);
        else
            copy_text((char *)field, k->size, value);
        break;
    }
    case RLV_KEY_INT:
    case RLV_KEY_UINT: {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(value, &end, 10);
        // Catches text without digits, overflow of long long, and trailing characters: "80ms" is
        // refused while "80 " is accepted. errno has to be cleared beforehand because strtoll sets
        // it only on failure.
        if (end == value || errno == ERANGE || !only_space(end)) {
            log_warn("config: %s = '%s' is not a number (ignored)", k->name, value);
            break;
        }
        // Integers out of range are pulled to the nearest bound, so port 70000 is stored as 65535.
        // After this step the value fits the 32-bit field.
        if ((double)v < k->lo || (double)v > k->hi) {
            log_warn("config: %s = %lld is outside %.0f..%.0f (clamped)", k->name, v, k->lo, k->hi);
            v = (double)v < k->lo ? (long long)k->lo : (long long)k->hi;
        }
        store_int(*k, field, v);
        break;
    }
    case RLV_KEY_REAL: {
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
    case RLV_KEY_BOOL: {
        int b = parse_bool(value);
        if (b == 2) {
            log_warn("config: %s = '%s' is not a boolean (ignored)", k->name, value);
            break;
        }
        *(int32_t *)field = b;
        break;
    }
    case RLV_KEY_CHOICE:
        if (!choice_ok(k->choices, value)) {
            log_warn("config: %s = '%s' is not one of {%s} (ignored)", k->name, value, k->choices);
            break;
        }
        copy_text((char *)field, k->size, value);
        break;
    case RLV_KEY_TGLIST: {
        // Parsed into a scratch list because the parser may have written some entries before it
        // rejects the text; the field changes only once the whole list is accepted.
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
}

// The default of a key as text, with "$STATE/" and "$HOME/" expanded.
void default_text(const rlv_config_key &k, const char *state, char *out, size_t size) {
    const char *def = k.def;
    if (strncmp(def, "$STATE/", 7) == 0) {
        snprintf(out, size, "%s/%s", state, def + 7);
    } else if (strncmp(def, "$HOME/", 6) == 0) {
        // Without a home directory only the last path component is kept:
        // "$HOME/.config/relvane/pki" becomes "./pki". The prefix just matched contains a slash,
        // so strrchr can't return null here.
        if (const char *home = env_nonempty("HOME"))
            snprintf(out, size, "%s/%s", home, def + 6);
        else
            snprintf(out, size, "./%s", strrchr(def, '/') + 1);
    } else {
        copy_text(out, size, def);
    }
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
    // Clearing comes first because keys without a default are skipped below and must read as
    // empty, zero or off.
    memset(cfg, 0, sizeof *cfg);
    char state[512];
    config_state_dir(state, sizeof state);
    int count = 0;
    const rlv_config_key *keys = config_keys(&count);
    for (int i = 0; i < count; i++) {
        if (!keys[i].def) continue;
        char text[1024];
        default_text(keys[i], state, text, sizeof text);
        apply_value(cfg, &keys[i], text);
    }
}

// Items must be separated by commas; spaces around them are ignored and empty items skipped.
// "2600+, 91++, 2600+++" gives two entries, 2600 with priority 3 and 91 with priority 2, whereas
// "91 92" is rejected. A null text counts as an empty list and returns 0. On -1 the array may
// already hold entries from before the error.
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
            // Tested before multiplying, so the product can't wrap. Once saturated, the number
            // stays at ULONG_MAX for the remaining digits.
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
        // A repeated talkgroup keeps its first position and takes the higher priority. This is
        // looked up before the limit is tested, so a repeat is still merged when the list is full.
        int found = -1;
        for (int i = 0; i < count; i++)
            if (entries[i].tg == (uint32_t)number) found = i;
        if (found >= 0) {
            if (plus > entries[found].prio) entries[found].prio = plus;
            continue;
        }
        // Parsing stops at the first new talkgroup beyond the limit; what follows isn't examined,
        // not even for syntax errors.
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
        // The precision in "%.*s" prints the first `prio` characters of "+++". The longest item is
        // 15 characters (separator, ten digits, three marks), so it fits `item`.
        int n =
            snprintf(item, sizeof item, "%s%u%.*s", i > 0 ? ", " : "", entries[i].tg, prio, "+++");
        // An item is added only if it and its terminator fit in 1024 bytes, so the output is never
        // cut inside a number. A full list of 64 entries needs at most 958 characters.
        if (used + (size_t)n >= 1024) break;
        memcpy(out + used, item, (size_t)n + 1);
        used += (size_t)n;
    }
}

int config_set(rlv_config *cfg, const char *key, const char *value) {
    const rlv_config_key *k = config_key_find(key);
    if (!k) {
        log_warn("config: unknown key '%s' (ignored)", key);
        return -1;
    }
    // A refused value is only logged, so 0 means that the key exists, not that the field changed.
    apply_value(cfg, k, value);
    return 0;
}

// Removes the comment from one raw line: '#' or ';' ends it unless a
// backslash stands right before it (the backslash is dropped).
static void strip_comment(char *line) {
    char *out = line;
    for (const char *in = line; *in; in++) {
        // Other backslashes are kept. Quotes give no protection, because comments are removed
        // before unquoting: a '#' inside a quoted value needs its backslash too.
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

int config_load(rlv_config *cfg, const char *path) {
    FILE *f = fopen(path, "re");
    if (f) {
        struct stat st = {};
        // fopen() can succeed on a directory opened for reading, so that case is turned into an
        // open failure. errno is set after fclose(), which might change it, so the message below
        // names the right cause.
        if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
            fclose(f);
            f = nullptr;
            errno = EISDIR;
        }
    }
    if (!f) {
        log_err("config: cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    char line[2048];
    int lineno = 0;
    while (fgets(line, sizeof line, f)) {
        lineno++;
        size_t got = strlen(line);
        // A full buffer without a newline may still be a complete line of exactly 2047 bytes, so
        // one more character is read to find out. A newline or end of file there means that the
        // line fitted.
        int c = got == sizeof line - 1 && line[got - 1] != '\n' ? getc(f) : '\n';
        if (c != '\n' && c != EOF) {
            // Too long for a line of this file: its tail is not a line of its
            // own (a long value could otherwise smuggle in another key).
            while ((c = getc(f)) != EOF && c != '\n') {
            }
            log_warn("config: %s:%d: line longer than %zu bytes (ignored)", path, lineno,
                     sizeof line - 1);
            continue;
        }
        strip_comment(line);
        trim_space(line);
        if (!line[0]) continue;
        // Only the first '=' separates, so a value may contain more of them.
        char *eq = strchr(line, '=');
        if (!eq) {
            log_warn("config: %s:%d: no '=' (ignored)", path, lineno);
            continue;
        }
        *eq = '\0';
        char *key = line;
        char *value = eq + 1;
        trim_space(key);
        trim_space(value);
        if (!key[0]) continue;
        size_t vlen = strlen(value);
        // Unquoting follows trimming, so spaces inside the quotes survive. The length test keeps a
        // lone quote from serving as both opening and closing mark.
        if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) {
            value[vlen - 1] = '\0';
            value++;
        }
        config_set(cfg, key, value);
    }
    fclose(f);
    return 0;
}
