// The relvane program itself with the stand-in tray: "Quit" clicked in the
// tray menu over D-Bus ends it in order, as the Quit action does.
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/tray_desktop.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef RELVANE_BIN
#error "RELVANE_BIN must name the relvane binary"
#endif

extern StandInTray *g_tray;

namespace {

// lstat() does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string &path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

// Whether somebody holds the lock on the file (a second flock fails).
bool locked(const std::string &path) {
    // flock() locks belong to the open file description, so this fresh open conflicts with a
    // holder elsewhere. A lock won by the attempt is dropped again by close(). A file that can't
    // be opened counts as not locked.
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

TEST(TrayProcess, QuitFromTheTrayMenuEndsTheProgramInOrder) {
    ASSERT_NE(g_tray, nullptr);
    TempDir simPki, dir;
    ASSERT_EQ(sim_make_pki(simPki.path(), {"N0CAL"}), 0);
    mkdir((dir.path() + "/pki").c_str(), 0700);
    for (const char *ext : {".crt", ".key"})
        dir.write(std::string("pki/N0CAL") + ext,
                  TempDir::read(simPki.file(std::string("N0CAL") + ext)));
    Sim sim(simPki.path());
    ASSERT_GT(sim.port, 0);
    const std::string state = dir.path() + "/state";
    std::ostringstream text;
    text << "callsign = N0CAL\nreflector = 127.0.0.1\nport = " << sim.port << "\n"
         << "pki_dir = " << dir.path() << "/pki\ndefault_tg = 91\n"
         << "ctl_fifo = " << state << "/ctl\nstatus_file = " << state << "/status\n"
         << "lock_file = " << state << "/relvane.lock\nlog_file = " << state << "/relvane.log\n";
    const std::string conf = dir.write("relvane.conf", text.str());

    // Counted before the fork, so that the wait below accepts only an icon registered afterwards.
    const int items = g_tray->count("item");
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string out = dir.path() + "/relvane.out";
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
        execl(RELVANE_BIN, "relvane", "-c", conf.c_str(), (char *)nullptr);
        // Reached only when execl() fails. _exit() leaves without running the test process's exit
        // handlers or flushing its copied buffers in the child.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    // A successful call also reaps the child, so it must not be repeated: a later waitpid() would
    // return -1. Until then status keeps its -1.
    auto exited = [&] { return waitpid(pid, &status, WNOHANG) == pid; };
    auto log = [&] { return TempDir::read(state + "/relvane.log"); };
    // A failed ASSERT returns from the test at once, and this destructor then kills and reaps the
    // program. Being declared after sim and the directories, it runs before they are destroyed.
    struct Reaper {
        pid_t pid;
        bool done = false;
        ~Reaper() {
            if (!done) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};

    // Its icon reaches the panel, and it logs in.
    const std::string item =
        g_tray->waitFor("item", "\"pid\": " + std::to_string(pid) + "}", items, 15000, [] {});
    // The closing brace in the needle ends the number, so pid 123 does not match an event for
    // 1234.
    ASSERT_NE(item, "") << TempDir::read(dir.path() + "/relvane.out");
    ASSERT_TRUE(pumpUntil(
        [&] {
            return TempDir::read(state + "/status").find(" conn=connected ") != std::string::npos;
        },
        15000))
        << log();
    // FIFO and lock are seen in place while the program runs, which gives their absence after the
    // quit a meaning.
    ASSERT_TRUE(exists(state + "/ctl"));
    ASSERT_TRUE(locked(state + "/relvane.lock"));

    g_tray->command("click Quit");
    ASSERT_TRUE(pumpUntil(exited, 10000)) << log();
    // The pid has been reaped and may be reused, so the destructor must no longer signal it.
    reaper.done = true;
    // The zero time-out makes waitFor() return the newest error line at once as the failure text.
    EXPECT_EQ(g_tray->count("error"), 0) << g_tray->waitFor("error", "", 0, 0, [] {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The orderly end: status file and FIFO gone, lock released, the link
    // closed with "quit" and the reflector told.
    EXPECT_FALSE(exists(state + "/status"));
    EXPECT_FALSE(exists(state + "/ctl"));
    EXPECT_FALSE(locked(state + "/relvane.lock"));
    EXPECT_NE(log().find("[idle] quit"), std::string::npos) << log();
    EXPECT_NE(sim.wait_event("disconnect", {"\"call\":\"N0CAL\"", "closed by client"}), "")
        << sim.all_events();
}

} // namespace
