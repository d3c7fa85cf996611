// Small text helpers shared by the configuration parser and the control FIFO.
#pragma once
#include <cstddef>

// Removes leading and trailing white space (space, \t, \n, \v, \f, \r) in place.
void trim_space(char *s);
// ASCII case-insensitive equality; false when either text is missing.
bool equal_nocase(const char *a, const char *b);
// Whether `needle` occurs in `haystack`, ignoring ASCII case.
bool contains_nocase(const char *haystack, const char *needle);
// ASCII upper case, whatever the locale says.
char ascii_upper(char c);
// 1 for on/yes/true (any case) or "1", 0 for off/no/false or "0",
// 2 for anything else, including a missing or empty text.
int parse_bool(const char *s);
// Copies at most size-1 bytes and always terminates (size > 0).
void copy_text(char *dst, size_t size, const char *src);
