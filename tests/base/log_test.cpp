/*
 * Checks what becomes of a log line on its way out: filtering by level, cutting, escaping, the
 * choice between sink, stderr and file, and the limits on lines caused by the network. Most tests
 * read the lines back through a LogCapture, while those for stderr and the file remove the sink
 * and look at the bytes written. Threshold, sink and rotation size are shared by the whole
 * process, so a test that sets them directly also has to think of the tests after it.
 */
#include "base/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <ctime>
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
        // Starting from 3 makes a word that lowers the threshold visible. The unknown word "loud"
        // must end at 3 as well.
        log_set_threshold(3);
        log_apply_level_word(w.word);
        EXPECT_EQ(log_threshold(), w.threshold) << w.word;
    }
    // With the threshold at LOG_WARN, only the first two of the four calls below may leave a line.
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

// A formatted text keeps at most 1023 characters; the rest is dropped and does not start a second
// line.
TEST(Log, LongTextIsCutNotOverrun) {
    LogCapture log;
    std::string big(5000, 'x');
    log_info("%s", big.c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), 1023u);
}

// Names and texts from outside reach the log through formatted arguments:
// none of them may start a line of its own or drive a terminal.
TEST(Log, OutsideTextIsEscapedOneRecordPerLine) {
    const struct {
        const char *name;
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "USB Headset", "USB Headset"},
        {"UTF-8 kept", "Kopfhörer – Büro", "Kopfhörer – Büro"},
        {"forged line", "Sink\n12:00:00 [info] TX ON TG 666 (forged)",
         "Sink\\n12:00:00 [info] TX ON TG 666 (forged)"},
        {"carriage return", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escape", "x\x1b[2J\x1b]0;owned\x07y", "x\\x1b[2J\\x1b]0;owned\\x07y"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 CSI in UTF-8",
         "a\xc2\x9b"
         "31mb",
         "a\\u009B31mb"},
        {"next line",
         "a\xc2\x85"
         "b",
         "a\\u0085b"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"raw 8-bit CSI",
         "a\x9b"
         "1m",
         "a\\x9b1m"},
        {"cut sequence", "a\xe2\x80", "a\\xe2\\x80"},
        {"over-long slash", "a\xc0\xaf", "a\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        log_info("audio: output device %s", row.in.c_str());
        log_network(LOG_WARN, "reflector: %s", row.in.c_str());
        // Each call gives one record even if its text holds a newline, through the plain and the
        // network path alike.
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0].text, "audio: output device " + row.out);
        EXPECT_EQ(log.lines()[1].text, "reflector: " + row.out);
        // Ends the run of network lines while this row's capture exists, so that nothing pending
        // reaches the next row.
        log_network_flush();
    }
    // A text that grows by its escapes is cut, never overrun.
    LogCapture log;
    // The 1000 characters are below the 1023 limit before escaping, and each becomes the four
    // characters \x1b, so all 4000 arrive.
    log_info("%s", std::string(1000, '\x1b').c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text.size(), 1000u * 4);
}

TEST(Log, WithoutSinkLinesGoToStderrWithTimeAndLevel) {
    TempDir dir;
    const std::string path = dir.file("stderr.txt");
    // Flushing before each swap of descriptor 2 keeps buffered text on the side where it was
    // written.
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
    // The anchor demands that the first line starts with the time. Level words are padded to four
    // characters, hence the space in "[dbg ]" below.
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
    // 4 threads with 200 lines each: none may be lost or merged. The order is not checked, as it
    // depends on scheduling.
    EXPECT_EQ(log.lines().size(), 800u);
}

TEST(Log, UnopenableFileWarnsAndKeepsGoing) {
    LogCapture log;
    EXPECT_EQ(log_open_file("/proc/nope/relvane.log"), -1);
    EXPECT_TRUE(log.contains(
        "log file /proc/nope/relvane.log could not be opened, logging to stderr only"));
    // An empty path is no error, unlike one that cannot be opened.
    EXPECT_EQ(log_open_file(""), 0);
}

// A sink that writes the file the way the window's sink does.
void file_sink(int, const char *text, void *) {
    // The sink is called without the log lock, so it takes the lock itself around the write to the
    // file.
    log_lock();
    log_file_put_locked(text);
    log_unlock();
}

TEST(Log, FileRotatesAtItsSizeKeepingOneOldFile) {
    TempDir dir;
    const std::string path = dir.file("relvane.log");
    // An older .1 file must be replaced by the rotation, not kept or appended to.
    dir.write("relvane.log.1", "from long ago\n");
    log_remove_sink();
    log_install_sink(file_sink, nullptr);
    log_set_rotate_bytes(1000);
    ASSERT_EQ(log_open_file(path.c_str()), 0);
    // 20 lines of 50 bytes fill the 1000 exactly, so 100 lines rotate several times.
    for (int i = 0; i < 100; i++)
        log_info("line %03d %s", i, std::string(40, '.').c_str()); // 50 bytes with the newline
    log_remove_sink();
    log_set_rotate_bytes(0);
    const std::string now = TempDir::read(path), old = TempDir::read(path + ".1");
    EXPECT_LE(now.size(), 1000u);
    EXPECT_EQ(old.size(), 20u * 50); // full: the next line would have passed 1000
    // The newest lines, in order, across the two files; nothing older kept.
    EXPECT_EQ(old.find("from long ago"), std::string::npos);
    char first[16];
    // The first line of the old file follows from the size of the current one: if that holds 20
    // lines, the old file starts at 100 - 20 - 20 = 60.
    snprintf(first, sizeof first, "line %03zu", 100 - 20 - now.size() / 50);
    EXPECT_EQ(old.substr(0, 8), first);
    EXPECT_NE(now.find("line 099"), std::string::npos);
    EXPECT_EQ(now.size() % 50, 0u);
}

// The first three identical lines are shown and the rest only counted: 50 leave 47 for the
// summary, which is written when a different line arrives.
TEST(Log, BurstOfIdenticalNetworkLinesIsCollapsed) {
    LogCapture log;
    for (int i = 0; i < 50; i++)
        log_network(LOG_INFO, "NODE %-5s    %s", "JOIN", "N0CALL");
    log_network(LOG_INFO, "NODE %-5s    %s", "LEFT", "N0CALL");
    EXPECT_EQ(log.text(), "NODE JOIN     N0CALL\nNODE JOIN     N0CALL\nNODE JOIN     N0CALL\n"
                          "(the line above came 47 more times)\nNODE LEFT     N0CALL\n");
    // A burst that ends with no other line is summed up by the flush.
    log.clear();
    for (int i = 0; i < 5; i++)
        log_network(LOG_WARN, "reflector: %s", "go away");
    log_network_flush();
    EXPECT_EQ(log.text(), "reflector: go away\nreflector: go away\nreflector: go away\n"
                          "(the line above came 2 more times)\n");
    // The summary has the level of the line it counts.
    EXPECT_EQ(log.lines().back().level, LOG_WARN);
}

TEST(Log, NetworkLinesAreCappedPerSecond) {
    LogCapture log;
    auto ms = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    };
    // Start just after a second begins so the whole burst falls in it.
    while (ms() % 1000 > 50)
        usleep(1000);
    const long long start = ms() / 1000;
    // The number makes each line different, so the collapsing of repeats does not take part and
    // only the cap per second acts.
    for (int i = 0; i < 1000; i++)
        log_network(LOG_INFO, "NODE JOIN     N%d", i);
    ASSERT_EQ(ms() / 1000, start) << "the burst took more than its second";
    // The count of lines left out is written with the first network line of a later second, so the
    // test waits for that second.
    while (ms() / 1000 == start)
        usleep(1000);
    log_network(LOG_INFO, "NODE JOIN     LATE");
    const auto lines = log.lines();
    // The lines let through, one summary and the late line. 900 of 1000 left out means that 100
    // passed.
    ASSERT_EQ(lines.size(), (size_t)RLV_LOG_NETWORK_PER_SECOND + 2) << log.text();
    EXPECT_EQ(lines[RLV_LOG_NETWORK_PER_SECOND].text,
              "900 lines caused by the network were left out of the log");
    EXPECT_EQ(lines.back().text, "NODE JOIN     LATE");
}

} // namespace
