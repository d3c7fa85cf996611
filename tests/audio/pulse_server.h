// A private PulseAudio server for the tests that need a real sound server:
// started once per test program with a null sink named "Relvane-Test-Sink" in
// a private runtime directory, and stopped again by its process id (left
// behind, it exits by itself after two minutes without clients). Also the
// helpers those tests share.
#pragma once
#include "audio/audio_device.h"
#include "base/config.h"
#include "tests/audio/sound_server.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct rlv_app;

// Waits on the descriptors the core watches, reading the sound server as a
// pass does, until a whole captured frame is in the capture ring (up to 5 s).
bool capture_arrives(rlv_app *core);
// Runs service passes until the playback ring is empty.
void play_until_drained(rlv_app *core);
// Plays `count` 20 ms packets of a 1 kHz tone at the sender's pace, a service
// pass after each (`midway` runs before packet `at`), ends the over, plays it
// out and gives the server 700 ms to finish.
void play_over(
    rlv_app *core, int count, int at = -1, const std::function<void()> &midway = [] {});
// 10 ms windows of a raw recording that carry the tone.
int loud_windows(const std::string &path);
// 10 ms windows without the tone between the first and the last with it:
// the gaps a listener hears. A gap delays the rest of an over rather than
// losing it, so loud_windows() alone does not show it.
int silent_windows_inside(const std::string &path);

// Waits up to 3 s for `pred`, running the sound server's part of the core's
// loop meanwhile (the messages to and from the server go nowhere without it).
template <typename F> bool eventually(F pred) {
    for (int i = 0; i < 300; i++) {
        audio_dispatch();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class PulseServer : public testing::Test {
  protected:
    static void SetUpTestSuite();
    // Starts the server (again), with the test sink only; false when its
    // socket did not appear. stop_server() ends it.
    static bool start_server();
    static void stop_server();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Records `monitor` (a sink's monitor source) into `path` as raw s16 mono
    // 16 kHz, asking for 20 ms blocks so that the recording keeps up with
    // what plays; the process id, or -1.
    pid_t record_monitor(const std::string &monitor, const std::string &path);

    // The server's command-line tools (pulseaudio-utils).
    std::string pactl, parecord;

    static std::string dir_;
    static pid_t server_;
    static bool ready_;
    static bool external_; // a server started by hand (RLV_TEST_PULSE_SERVER)
};

// A core on the private server: the default configuration with a 40 ms
// jitter buffer, talkgroup 91 and no status file; the test creates the core,
// TearDown frees it (logged out first, for tests that pretended a login).
class PulseCore : public PulseServer {
  protected:
    void SetUp() override;
    void TearDown() override;

    rlv_config cfg;
    rlv_app *core = nullptr;
};
