/*
 * Tests the files the program keeps at run time against a real file system: directory creation,
 * atomic replacement, the lock that admits one holder, and the status line. The lock tests play
 * both sides within one process, because flock conflicts between two separate opens of the same
 * file. The status tests share a fixture that builds a core on a fake clock, so the one-second
 * cadence is checked to the millisecond without waiting.
 */
#include "app.h"
#include "clock.h"
#include "config.h"
#include "files.h"
#include "log_capture.h"
#include "runlock.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failed stat also gives false, so callers cannot tell a missing path from a plain file.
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
    // The group and other write bits are masked out: 0755 and 0775 both pass, while a missing read
    // or search bit fails.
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
    // The temporary is named after the target plus .tmp, and a successful rename leaves nothing
    // under that name.
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Renaming over a directory fails: -1, and no temporary is left behind.
    mkdir((dir.path() + "/busy").c_str(), 0755);
    EXPECT_EQ(write_file_atomic((dir.path() + "/busy").c_str(), "x", 1), -1);
    EXPECT_NE(access((dir.path() + "/busy.tmp").c_str(), F_OK), 0);

    std::string long_name = dir.path() + "/" + std::string(1020, 'n');
    // Cleared so that ENAMETOOLONG below must come from this call and not from the failed rename
    // before it.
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
        // 1 means someone else has the lock, and the holder record is then filled from the file's
        // text. The later tests show the other results: 0 for acquired, 2 for a path that is empty
        // or cannot be opened.
        EXPECT_EQ(runlock_acquire(path.c_str(), &holder), 1);
        char text[128];
        runlock_holder_text(&holder, text, sizeof text);
        // Only as many characters as the case gives are compared. The last case therefore asks for
        // a text starting with the 15 characters averyveryverylo and leaves open what follows.
        EXPECT_EQ(std::string(text).substr(0, strlen(c.text)), c.text) << c.file;
        EXPECT_EQ(TempDir::read(path), c.file) << "the holder's file is left alone";
        close(other);
    }
}

TEST(RunLock, AcquireWritesOwnLineAndReleaseKeepsFile) {
    TempDir dir;
    // The state directory does not exist yet, so acquiring has to create it before the lock file.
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
    // Directories cannot be made under /proc, so this fails even when the tests run as root.
    EXPECT_EQ(runlock_acquire("/proc/relvane-nope/relvane.lock", &holder), 2);
    EXPECT_TRUE(log.contains("lock: cannot open /proc/relvane-nope/relvane.lock: "));
}

// The core gets the address of cfg, and a test edits cfg after app_new expecting the core to
// follow. Both therefore live in the fixture, and the core is freed before the members go.
class StatusFile : public ::testing::Test {
protected:
    void SetUp() override {
        config_defaults(&cfg);
        snprintf(cfg.status_file, sizeof cfg.status_file, "%s/new/dir/status", dir.path().c_str());
        snprintf(cfg.callsign, sizeof cfg.callsign, "ON4ABC");
        snprintf(cfg.reflector, sizeof cfg.reflector, "reflector.example");
        clock_set_fake(1000000);
        core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
        snprintf(core->owner_kind, sizeof core->owner_kind, "gui-omarchy");
    }
    void TearDown() override {
        app_free(core);
        clock_set_fake(0);
    }
    std::string status() { return TempDir::read(cfg.status_file); }
    TempDir dir;
    rlv_config cfg;
    rlv_app *core = nullptr;
};

TEST_F(StatusFile, LineAndCadence) {
    app_write_status(core);
    const std::string first = status();
    EXPECT_EQ(first, "owner=gui-omarchy pid=" + std::to_string(getpid()) +
                         " conn=idle tx=0 tg=0 locked=0 call=ON4ABC reflector=reflector.example\n");

    // Unchanged within a second: the file is left alone.
    unlink(cfg.status_file);
    clock_advance(999);
    app_write_status(core);
    // The file was unlinked above, so its absence proves that no write took place.
    EXPECT_EQ(access(cfg.status_file, F_OK), -1);

    // A second after the last write it is rewritten even though nothing changed.
    clock_advance(1);
    app_write_status(core);
    EXPECT_EQ(status(), first);

    // A change shows at once.
    core->transmitting = 1;
    clock_advance(10);
    app_write_status(core);
    EXPECT_NE(status().find(" tx=1 "), std::string::npos);
}

TEST_F(StatusFile, EmptyPathWritesNothingAndLongLinesAreCut) {
    snprintf(cfg.reflector, sizeof cfg.reflector, "%s", std::string(250, 'r').c_str());
    app_write_status(core);
    EXPECT_EQ(status().size(), 255u);
    char saved[512];
    snprintf(saved, sizeof saved, "%s", cfg.status_file);
    unlink(saved);
    cfg.status_file[0] = '\0';
    // Five seconds is well past the rewrite interval, so only the empty path can explain why no
    // file appears.
    clock_advance(5000);
    app_write_status(core);
    EXPECT_EQ(access(saved, F_OK), -1);
}

} // namespace
