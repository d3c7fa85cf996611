// Exact-line checks over a LogCapture.
#pragma once
#include "tests/support/log_capture.h"

#include <string>

// Compares whole texts at any level, unlike LogCapture::contains(), which also finds parts.
inline int count_line(LogCapture &log, const std::string &text) {
    int n = 0;
    for (const auto &l : log.lines())
        if (l.text == text) ++n;
    return n;
}
// Level and text must match on the same line.
inline bool has_line(LogCapture &log, int level, const std::string &text) {
    for (const auto &l : log.lines())
        if (l.level == level && l.text == text) return true;
    return false;
}
