/*
 * Picks the configuration path and forces a dot as the decimal separator, two steps that share no
 * state. The path search stops at the first hit: a path from the command line or RELVANE_CONF is
 * taken unchecked, while the per-user and system files must be readable to be chosen.
 */
#include "base/startup_env.h"

#include "base/log.h"
#include "base/text.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static const char *env_nonempty(const char *name) {
    const char *v = getenv(name);
    return (v && v[0]) ? v : nullptr;
}

void config_find_path(const char *cli_value, char *out, int size) {
    char path[512] = "";
    if (size > (int)sizeof path) size = (int)sizeof path;
    // An empty command-line value is still taken, while an empty environment variable counts as
    // unset.
    if (cli_value) {
        copy_text(out, (size_t)size, cli_value);
        return;
    }
    if (const char *env = env_nonempty("RELVANE_CONF")) {
        copy_text(out, (size_t)size, env);
        return;
    }
    bool have_user = false;
    if (const char *home = env_nonempty("HOME")) {
        if (const char *xdg = env_nonempty("XDG_CONFIG_HOME"))
            snprintf(path, sizeof path, "%s/relvane/relvane.conf", xdg);
        else
            snprintf(path, sizeof path, "%s/.config/relvane/relvane.conf", home);
        have_user = true;
        if (access(path, R_OK) == 0) {
            copy_text(out, (size_t)size, path);
            return;
        }
    }
    if (access("/etc/relvane/relvane.conf", R_OK) == 0) {
        copy_text(out, (size_t)size, "/etc/relvane/relvane.conf");
        return;
    }
    // No file is readable: the per-user path is still given when HOME is set.
    copy_text(out, (size_t)size, have_user ? path : "./relvane.conf");
}

int lc_numeric_guard(const char *stage) {
    setlocale(LC_NUMERIC, "C");
    char text[64];
    snprintf(text, sizeof text, "%.7f", 51.05);
    // 51.05 prints as "51.0500000" in the C locale and as "51,0500000" where the comma is the
    // separator.
    if (strchr(text, ',')) {
        log_err("LC_NUMERIC is not C after %s (%.7f formats as \"%s\") — node position would be "
                "rejected by the reflector",
                stage, 51.05, text);
        return -1;
    }
    return 0;
}
