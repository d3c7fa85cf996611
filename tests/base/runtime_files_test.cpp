#include "base/clock.h"
#include "base/config.h"
#include "base/files.h"
#include "base/runlock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool is_dir(const std::string &p) {
    struct stat st = {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Directories, CreatesEveryMissingLevel) {
    TempDir dir;
    mkdir_parents((dir.path() + "/a/b/c/").c_str());
    EXPECT_TRUE(is_dir(dir.path() + "/a/b/c"));
    mkdir_for_file((dir.path() + "/x/y/file.txt").c_str());
    EXPECT_TRUE(is_dir(dir.path() + "/x/y"));
    EXPECT_FALSE(is_dir(dir.path() + "/x/y/file.txt"));
    struct stat st = {};
    ASSERT_EQ(stat((dir.path() + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
    std::string too_long = dir.path() + "/" + std::string(1100, 'z');
    mkdir_parents(too_long.c_str());
    EXPECT_FALSE(is_dir(too_long.substr(0, dir.path().size() + 20)));
}

TEST(AtomicWrite, ReplacesAndCleansUp) {
    TempDir dir;
    const std::string path = dir.file("status");
    ASSERT_EQ(write_file_atomic(path.c_str(), "one\n", 4), 0);
    ASSERT_EQ(write_file_atomic(path.c_str(), "two\n", 4), 0);
    EXPECT_EQ(TempDir::read(path), "two\n");
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Renaming over a directory fails: -1, and no temporary is left behind.
    mkdir((dir.path() + "/busy").c_str(), 0755);
    EXPECT_EQ(write_file_atomic((dir.path() + "/busy").c_str(), "x", 1), -1);
    EXPECT_NE(access((dir.path() + "/busy.tmp").c_str(), F_OK), 0);

    std::string long_name = dir.path() + "/" + std::string(1020, 'n');
    errno = 0;
    EXPECT_EQ(write_file_atomic(long_name.c_str(), "x", 1), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(RunLock, HolderDescriptions) {
    struct Case {
        const char *file;
        const char *text;
    } cases[] = {
        {"pid=4242 kind=cli\n", "the terminal client (relvane) (process 4242)"},
        {"kind=gui-omarchy\n", "another Relvane window"},
        {"pid=99 kind=myclient\n", "myclient (process 99)"},
        {"pid=7 kind=headless\n", "the background service (relvane --headless) (process 7)"},
        {"pid=8 kind=gui\n", "Relvane for Raspberry Pi OS (process 8)"},
        {"pid=9 kind=gui-qt\n", "Relvane-Qt (process 9)"},
        {"", "another Relvane client"},
        {"pid=12\n", "another Relvane client (process 12)"},
        {"kind=averyveryverylongkindword\n", "averyveryverylo"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir.write("relvane.lock", c.file);
        // Another holder: a separate open file description with the flock.
        int other = open(path.c_str(), O_RDWR);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        rlv_runlock_holder holder;
        EXPECT_EQ(runlock_acquire(path.c_str(), &holder), 1);
        char text[128];
        runlock_holder_text(&holder, text, sizeof text);
        EXPECT_EQ(std::string(text).substr(0, strlen(c.text)), c.text) << c.file;
        EXPECT_EQ(TempDir::read(path), c.file) << "the holder's file is left alone";
        close(other);
    }
}

TEST(RunLock, AcquireWritesOwnLineAndReleaseKeepsFile) {
    TempDir dir;
    const std::string path = dir.path() + "/state/relvane.lock";
    rlv_runlock_holder holder;
    ASSERT_EQ(runlock_acquire(path.c_str(), &holder), 0);
    EXPECT_EQ(TempDir::read(path), "pid=" + std::to_string(getpid()) + " kind=gui-omarchy\n");
    int other = open(path.c_str(), O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    runlock_release();
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST(RunLock, UncreatableOrEmptyPath) {
    LogCapture log;
    rlv_runlock_holder holder;
    EXPECT_EQ(runlock_acquire("", &holder), 2);
    EXPECT_EQ(runlock_acquire("/proc/relvane-nope/relvane.lock", &holder), 2);
    EXPECT_TRUE(log.contains("lock: cannot open /proc/relvane-nope/relvane.lock: "));
}

} // namespace
