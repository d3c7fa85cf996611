#include "base/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

TEST(Log, ThresholdFiltersAndLevelWordsMap) {
    struct {
        const char *word;
        int threshold;
    } words[] = {{"err", 0},  {"ERROR", 0}, {"warn", 1}, {"Warning", 1},
                 {"info", 2}, {"debug", 3}, {"dbg", 3},  {"loud", 3}};
    for (const auto &w : words) {
        log_set_threshold(3);
        log_apply_level_word(w.word);
        EXPECT_EQ(log_threshold(), w.threshold) << w.word;
    }
    LogCapture log(LOG_WARN);
    log_err("e");
    log_warn("w");
    log_info("i");
    log_debug("d");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LOG_ERR);
    EXPECT_EQ(lines[1].text, "w");
}

TEST(Log, LongTextIsCutNotOverrun) {
    LogCapture log;
    std::string big(5000, 'x');
    log_info("%s", big.c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), 1023u);
}

TEST(Log, WithoutSinkLinesGoToStderrWithTimeAndLevel) {
    TempDir dir;
    const std::string path = dir.file("stderr.txt");
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    log_remove_sink();
    log_set_threshold(LOG_DEBUG);
    log_warn("hello %d", 7);
    log_debug("deep");
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    log_set_threshold(LOG_INFO);
    const std::string out = TempDir::read(path);
    EXPECT_TRUE(std::regex_search(out, std::regex("^\\d\\d:\\d\\d:\\d\\d \\[warn\\] hello 7\n")))
        << out;
    EXPECT_NE(out.find("[dbg ] deep\n"), std::string::npos);
}

TEST(Log, UsableFromManyThreads) {
    LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t]() {
            for (int i = 0; i < 200; i++)
                log_info("thread %d line %d", t, i);
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(log.lines().size(), 800u);
}

TEST(Log, UnopenableFileWarnsAndKeepsGoing) {
    LogCapture log;
    EXPECT_EQ(log_open_file("/proc/nope/relvane.log"), -1);
    EXPECT_TRUE(log.contains(
        "log file /proc/nope/relvane.log could not be opened, logging to stderr only"));
    EXPECT_EQ(log_open_file(""), 0);
}

} // namespace
