/*
 * Starts the two helper processes of the tray tests and waits on them by polling against
 * deadlines. PrivateBus has to come first, since the tray script inherits the bus address it
 * exports. Commands reach the script through a pipe, while its answers come back as lines in an
 * event file that count() and waitFor() read afresh on each look. Callers therefore take a count,
 * send a command and wait for the count to rise.
 */
#include "tests/ui/tray_desktop.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

#ifndef RLV_SNI_WATCHER
#error "RLV_SNI_WATCHER must name the stand-in tray script"
#endif

namespace {

// A steady clock keeps the deadlines right when the system time is changed.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> lines(const std::string &path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(f, line))
        out.push_back(line);
    return out;
}

// The comparison is plain text, so the blank after the colon counts. An empty needle accepts each
// line of that event.
bool matches(const std::string &line, const std::string &name, const std::string &needle) {
    return line.find("\"event\": \"" + name + "\"") != std::string::npos &&
           line.find(needle) != std::string::npos;
}

} // namespace

PrivateBus::PrivateBus() {
    // With --fork the launched process exits once the daemon runs in the background, so pclose()
    // does not wait for the bus to end. The address is read first, then the pid.
    FILE *p = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!p) return;
    char address[512] = "", pid[32] = "";
    const bool got = fgets(address, sizeof address, p) && fgets(pid, sizeof pid, p);
    pclose(p);
    if (!got) return;
    std::string a(address);
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r'))
        a.pop_back();
    setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
    pid_ = (pid_t)atol(pid);
}

PrivateBus::~PrivateBus() {
    // The guard is vital: after a failed start pid_ is still -1, and kill(-1) would signal all
    // processes this user may signal.
    if (pid_ > 0) kill(pid_, SIGTERM);
}

StandInTray::StandInTray(const std::string &eventsPath) : path_(eventsPath) {
    // A "ready" line left from an earlier run would otherwise satisfy the wait below.
    std::remove(path_.c_str());
    const std::string cmd = "exec /usr/bin/python3 '" RLV_SNI_WATCHER "' '" + path_ + "'";
    in_ = popen(cmd.c_str(), "w");
    if (!in_) return;
    ready_ = !waitFor("ready", "", 0, 10000, [] {}).empty();
}

StandInTray::~StandInTray() {
    if (in_) pclose(in_); // end of input ends the stand-in
}

void StandInTray::command(const std::string &line) {
    if (!in_) return;
    fprintf(in_, "%s\n", line.c_str());
    // Output to a pipe is buffered, so without the flush the command would stay in this process.
    fflush(in_);
}

int StandInTray::count(const std::string &name, const std::string &needle) const {
    int n = 0;
    for (const std::string &line : lines(path_))
        if (matches(line, name, needle)) ++n;
    return n;
}

std::string StandInTray::waitFor(const std::string &name, const std::string &needle, int after,
                                 int timeoutMs, const std::function<void()> &pump) {
    const int64_t end = nowMs() + timeoutMs;
    for (;;) {
        std::string found;
        int n = 0;
        for (const std::string &line : lines(path_))
            if (matches(line, name, needle)) {
                ++n;
                found = line;
            }
        // The file is checked before the deadline, so a time-out of 0 still gives one look. With
        // after = 2, the third matching line ends the wait.
        if (n > after) return found;
        if (nowMs() >= end) return {};
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool pumpUntil(const std::function<bool()> &done, int timeoutMs,
               const std::function<void()> &step) {
    const int64_t end = nowMs() + timeoutMs;
    for (;;) {
        if (step) step();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done()) return true;
        if (nowMs() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
