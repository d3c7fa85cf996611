// A desktop for the tray tests: a private D-Bus session bus and, when asked,
// the stand-in tray (sni_watcher.py) on it, which offers Qt a system tray,
// records tray messages and clicks menu entries over D-Bus like a panel.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>

class PrivateBus {
  public:
    // Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it.
    PrivateBus();
    ~PrivateBus();
    bool ok() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

class StandInTray {
  public:
    // Starts the stand-in and waits until it owns its names.
    explicit StandInTray(const std::string &eventsPath);
    ~StandInTray();
    bool ok() const { return ready_; }

    // Sends one command line ("click Quit", "activate", "tooltip").
    void command(const std::string &line);
    // Event lines with "event":"NAME" containing `needle`.
    int count(const std::string &name, const std::string &needle = {}) const;
    // The newest such line once there are more than `after` of them, or ""
    // after `timeoutMs`. `pump` runs between looks (the Qt event loop, so
    // that this process can answer the stand-in's calls).
    std::string waitFor(const std::string &name, const std::string &needle, int after,
                        int timeoutMs, const std::function<void()> &pump);

  private:
    std::string path_;
    FILE *in_ = nullptr;
    bool ready_ = false;
};

// Spins the Qt event loop (and `step`, if given) until `done` or the time-out.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs,
               const std::function<void()> &step = {});
