// Collects the core's log lines for a test's lifetime.
#pragma once
#include "base/log.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
  public:
    struct Line {
        int level;
        std::string text;
    };

    // Any sink already installed is removed first, because a second install is refused.
    explicit LogCapture(int threshold = LOG_DEBUG) {
        saved_threshold_ = log_threshold();
        log_set_threshold(threshold);
        log_remove_sink();
        log_install_sink(&LogCapture::sink, this);
    }
    // The sink holds a pointer to this object, so it is detached before the members go. The
    // threshold is restored; an earlier sink is not.
    ~LogCapture() {
        log_remove_sink();
        log_set_threshold(saved_threshold_);
    }

    // Hands out a copy, so callers can walk it without the lock while other threads go on logging.
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    // Every captured text, one per line.
    std::string text() {
        // Takes no lock here: lines() does, and the mutex is not recursive.
        std::string all;
        for (const auto &l : lines())
            all += l.text + "\n";
        return all;
    }
    bool contains(const std::string &needle) { return text().find(needle) != std::string::npos; }
    void clear() {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
    }

  private:
    static void sink(int level, const char *text, void *ctx) {
        auto *self = static_cast<LogCapture *>(ctx);
        std::lock_guard<std::mutex> g(self->mu_);
        self->lines_.push_back({level, text});
    }
    std::mutex mu_;
    std::vector<Line> lines_;
    int saved_threshold_ = LOG_INFO;
};
