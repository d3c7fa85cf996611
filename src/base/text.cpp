/*
 * Helpers for NUL-terminated strings that fold and trim only ASCII characters, so their results do
 * not depend on the locale.
 */
#include "base/text.h"

#include <cstring>

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trim_space(char *s) {
    if (!s) return;
    size_t len = strlen(s);
    while (len > 0 && is_space(s[len - 1]))
        s[--len] = '\0';
    size_t start = 0;
    while (start < len && is_space(s[start]))
        start++;
    // The + 1 moves the NUL too: "  ab" has start 2 and len 4, so 3 bytes move.
    if (start > 0) memmove(s, s + start, len - start + 1);
}

// ASCII only: strcasecmp() folds by the locale, and in a Turkish locale 'I'
// is not the upper case of 'i'.
static char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool equal_nocase(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; a++, b++)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    // Equal only if both ended together: "on" against "one" stops at the NUL and 'e'.
    return *a == *b;
}

bool contains_nocase(const char *haystack, const char *needle) {
    if (!haystack || !needle) return false;
    for (const char *h = haystack;; h++) {
        const char *a = h, *b = needle;
        while (*a && *b && ascii_lower(*a) == ascii_lower(*b))
            a++, b++;
        // Tested before the end of the haystack, so an empty needle is found even in an empty
        // haystack.
        if (!*b) return true;
        if (!*h) return false;
    }
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

int parse_bool(const char *s) {
    if (!s || !s[0]) return 2;
    if (equal_nocase(s, "on") || equal_nocase(s, "yes") || equal_nocase(s, "true") ||
        strcmp(s, "1") == 0)
        return 1;
    if (equal_nocase(s, "off") || equal_nocase(s, "no") || equal_nocase(s, "false") ||
        strcmp(s, "0") == 0)
        return 0;
    return 2;
}

void copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    // Looks at no more than size - 1 bytes of `src`, leaving room for the NUL; a longer text is
    // cut, possibly inside a UTF-8 sequence.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}
