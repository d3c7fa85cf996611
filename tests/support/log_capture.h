// Collects the log lines written while a test runs, so a test can check the
// exact texts. One capture at a time (the log has a single sink).
#pragma once
#include "log.h"

#include <string>
#include <vector>

struct LogCapture {
    struct Line {
        int level;
        std::string text;
    };
    std::vector<Line> lines;
    int saved_threshold = LOG_INFO;

    LogCapture() {
        saved_threshold = log_threshold();
        log_set_threshold(LOG_DEBUG);
        log_install_sink(&LogCapture::sink, this);
    }
    ~LogCapture() {
        log_remove_sink();
        log_set_threshold(saved_threshold);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static void sink(int level, const char *text, void *ctx) {
        static_cast<LogCapture *>(ctx)->lines.push_back({level, text});
    }
    bool has(const std::string &text) const { return count(text) > 0; }
    int count(const std::string &text) const {
        int n = 0;
        for (const auto &l : lines)
            if (l.text == text) ++n;
        return n;
    }
    bool has_at(int level, const std::string &text) const {
        for (const auto &l : lines)
            if (l.level == level && l.text == text) return true;
        return false;
    }
    void clear() { lines.clear(); }
};
