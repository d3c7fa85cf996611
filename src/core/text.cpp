/*
 * Small helpers for C strings that trim in place, compare and read switch words without regard to
 * case, and copy with a size limit, each accepting a null input string.
 */
#include "text.h"

#include <cstring>
#include <strings.h>

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trim_space(char *s) {
    if (!s) return;
    size_t len = strlen(s);
    while (len > 0 && is_space(s[len - 1])) s[--len] = '\0';
    size_t start = 0;
    while (start < len && is_space(s[start])) start++;
    // The + 1 carries the terminator along: " ab" has len 3 and start 1, so 3 bytes move.
    if (start > 0) memmove(s, s + start, len - start + 1);
}

bool equal_nocase(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

int parse_bool(const char *s) {
    if (!s || !s[0]) return 2;
    if (strcasecmp(s, "on") == 0 || strcasecmp(s, "yes") == 0 || strcasecmp(s, "true") == 0 ||
        strcmp(s, "1") == 0)
        return 1;
    if (strcasecmp(s, "off") == 0 || strcasecmp(s, "no") == 0 || strcasecmp(s, "false") == 0 ||
        strcmp(s, "0") == 0)
        return 0;
    // Anything unrecognised is 2, so callers can tell it from off.
    return 2;
}

void copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}
