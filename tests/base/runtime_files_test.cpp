/*
 * Runs the helpers for making directories, writing files atomically, taking the run lock and
 * checking a private directory against real files, mostly inside a TempDir. The run lock belongs
 * to the process: runlock_release takes no argument, so a test that acquires it has to release it
 * before the next one starts. A second open file description stands in for another process
 * wherever the lock has to be contested. The link tests point a runtime file's name at a file with
 * known content and mode, call the helper, then check that neither has changed.
 */
#include "base/clock.h"
#include "base/config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/runlock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Follows symbolic links, as stat does; a missing path counts as no directory.
bool is_dir(const std::string &p) {
    struct stat st = {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Directories, CreatesEveryMissingLevel) {
    TempDir dir;
    // mkdir_parents makes the last component too, here with a trailing slash, while mkdir_for_file
    // below stops at the parent and leaves the file name unused.
    mkdir_parents((dir.path() + "/a/b/c/").c_str());
    EXPECT_TRUE(is_dir(dir.path() + "/a/b/c"));
    mkdir_for_file((dir.path() + "/x/y/file.txt").c_str());
    EXPECT_TRUE(is_dir(dir.path() + "/x/y"));
    EXPECT_FALSE(is_dir(dir.path() + "/x/y/file.txt"));
    struct stat st = {};
    ASSERT_EQ(stat((dir.path() + "/a").c_str(), &st), 0);
    // Levels made on the way are private to the owner as well, not just the last one.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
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
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The finished file is readable by other users and writable by its owner alone, also after a
    // replacement.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Renaming over a directory fails: -1, and no temporary is left behind.
    mkdir((dir.path() + "/busy").c_str(), 0755);
    EXPECT_EQ(write_file_atomic((dir.path() + "/busy").c_str(), "x", 1), -1);
    // Nothing but the two names is left in the directory.
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // directory_iterator returns entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"busy", "status"}));

    std::string long_name = dir.path() + "/" + std::string(1020, 'n');
    // Cleared first, so that the ENAMETOOLONG checked below comes from this call and not from an
    // earlier failure.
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
        // flock belongs to the open file description, so this conflicts with the helper's own open
        // even within one process. LOCK_NB makes a conflict fail here rather than hang the test.
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        rlv_runlock_holder holder;
        // The result is 0 when the lock was taken, 1 when someone else holds it and 2 when the
        // file could not be opened. With 1, the holder is filled from the text in the file.
        EXPECT_EQ(runlock_acquire(path.c_str(), &holder), 1);
        char text[128];
        runlock_holder_text(&holder, text, sizeof text);
        // Compares just the beginning of the text: for the last row the first 15 letters of the
        // kind have to come through, and what follows them is not checked.
        EXPECT_EQ(std::string(text).substr(0, strlen(c.text)), c.text) << c.file;
        EXPECT_EQ(TempDir::read(path), c.file) << "the holder's file is left alone";
        close(other);
    }
}

TEST(RunLock, AcquireWritesOwnLineAndReleaseKeepsFile) {
    TempDir dir;
    // The state directory does not exist yet; acquiring the lock has to create it.
    const std::string path = dir.path() + "/state/relvane.lock";
    rlv_runlock_holder holder;
    ASSERT_EQ(runlock_acquire(path.c_str(), &holder), 0);
    EXPECT_EQ(TempDir::read(path), "pid=" + std::to_string(getpid()) + " kind=gui-omarchy\n");
    int other = open(path.c_str(), O_RDWR);
    // A second description cannot get the lock while it is held; the same call succeeds after the
    // release.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    runlock_release();
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    // The file outlives the lock. If it were unlinked, one process could still lock the old inode
    // while another locked a new file of the same name.
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST(RunLock, UncreatableOrEmptyPath) {
    LogCapture log;
    rlv_runlock_holder holder;
    EXPECT_EQ(runlock_acquire("", &holder), 2);
    // No directory can be made under /proc, even by root, so the open fails for whoever runs the
    // tests.
    EXPECT_EQ(runlock_acquire("/proc/relvane-nope/relvane.lock", &holder), 2);
    EXPECT_TRUE(log.contains("lock: cannot open /proc/relvane-nope/relvane.lock: "));
}

} // namespace

namespace {

// A file of someone else's that a planted symbolic link points at.
struct Planted {
    TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    std::string target = dir.write("victim", "precious\n");
    void plant(const std::string &name) const {
        ASSERT_EQ(symlink(target.c_str(), dir.file(name).c_str()), 0);
    }
    // Checks the mode as well as the content, since a chmod through the link would leave the text
    // intact.
    void expect_untouched(const char *what) const {
        EXPECT_EQ(TempDir::read(target), "precious\n") << what;
        struct stat st = {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << what;
    }
    // 0600 differs from the 0644 that write_file_atomic gives its files, so a mode set through the
    // link would show.
    Planted() { chmod(target.c_str(), 0600); }
};

TEST(PlantedLinks, EveryRuntimeFileLeavesTheTargetAlone) {
    struct Case {
        const char *name;
        // Receives the path of the planted link itself; cases that test a temporary name derive
        // the final name from it.
        int (*act)(const std::string &path);
        int expect;
    };
    const Case cases[] = {
        {"relvane.lock", [](const std::string &p) { return runlock_acquire(p.c_str(), nullptr); },
         2},
        {"relvane.log", [](const std::string &p) { return log_open_file(p.c_str()); }, -1},
        // The old fixed temporary name of the atomic writer.
        {"status.tmp",
         [](const std::string &p) {
             // Cuts the four characters of ".tmp": a link at status.tmp leads to a write of
             // status.
             std::string final = p.substr(0, p.size() - 4);
             return write_file_atomic(final.c_str(), "status\n", 7);
         },
         0},
        {"ca-bundle.crt.tmp",
         [](const std::string &p) {
             std::string final = p.substr(0, p.size() - 4);
             return write_file_atomic(final.c_str(), "bundle\n", 7);
         },
         0},
        // The file itself is a link: the link is replaced, not written through.
        {"status", [](const std::string &p) { return write_file_atomic(p.c_str(), "status\n", 7); },
         0},
    };
    for (const Case &c : cases) {
        Planted planted;
        planted.plant(c.name);
        LogCapture log;
        EXPECT_EQ(c.act(planted.dir.file(c.name)), c.expect) << c.name;
        // Done after each case, whether or not it took the lock or opened a log, so that no
        // process-wide state reaches the next one.
        runlock_release();
        log_remove_sink();
        planted.expect_untouched(c.name);
    }
}

TEST(PrivateDir, RefusesADirectoryOthersCanWriteOrThatIsALink) {
    TempDir dir;
    char why[700] = "";
    // Created on demand, 0700.
    const std::string fresh = dir.file("state/relvane");
    EXPECT_EQ(private_dir_check(fresh.c_str(), why, sizeof why), 0) << why;
    struct stat st = {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string open_dir = dir.file("open");
    mkdir(open_dir.c_str(), 0700);
    // mkdir's mode is reduced by the umask, so 0777 has to be set separately for the directory to
    // be open to others.
    chmod(open_dir.c_str(), 0777);
    EXPECT_EQ(private_dir_check(open_dir.c_str(), why, sizeof why), -1);
    EXPECT_NE(std::string(why).find("can be written by other users (mode 777)"), std::string::npos)
        << why;
    // Write permission for the group alone is enough for a refusal.
    chmod(open_dir.c_str(), 0770);
    EXPECT_EQ(private_dir_check(open_dir.c_str(), why, sizeof why), -1);

    const std::string file = dir.write("plain", "x");
    EXPECT_EQ(private_dir_check(file.c_str(), why, sizeof why), -1);
    EXPECT_NE(std::string(why).find("is not a directory"), std::string::npos) << why;
    // Another user's directory: / is root's (tests do not run as root).
    if (geteuid() != 0) {
        EXPECT_EQ(private_dir_check("/", why, sizeof why), -1);
        EXPECT_NE(std::string(why).find("belongs to another user"), std::string::npos) << why;
    }
}

} // namespace
