// Start-up helpers that need no Qt: the configuration file search and the
// numeric-locale guard.
#pragma once

// Resolves the configuration file path (at most 511 bytes) from the
// command-line value (may be null), RELVANE_CONF, the per-user path, the
// system path, and finally "./relvane.conf".
void config_find_path(const char *cli_value, char *out, int size);

// Sets LC_NUMERIC to "C" and logs an error when a number still formats with
// a comma. Returns 0 when the locale is sane.
int lc_numeric_guard(const char *stage);
