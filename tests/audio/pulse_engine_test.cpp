// The audio engine on a real sound server as a whole: no thread of its own,
// the first over heard whole, the server's messages served in the passes an
// over's datagrams bring, a server that restarts under the client, and
// device lists that follow the server.
#include "audio/audio_device.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_devices.h"
#include "core/app_tx.h"
#include "link/internal/link_record.h"
#include "tests/audio/audio_test_util.h"
#include "tests/audio/pulse_server.h"
#include "tests/support/notice_text.h"

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The names of the process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    DIR *d = opendir("/proc/self/task");
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(d);
    return names;
}

class PulseEngine : public PulseCore {
  protected:
    pid_t recorder = -1;

    void TearDown() override {
        stop_recorder(recorder);
        PulseCore::TearDown();
    }
    void start_core() {
        core = app_new(&cfg);
        ASSERT_TRUE(core);
        ASSERT_EQ(audio_open_output(core), 0);
    }
    // Plays an over of `packets` 20 ms packets and returns the tone's
    // seconds recorded from the test sink's monitor.
    double heard_seconds(int packets) {
        const std::string path = dir_ + "/heard.raw";
        recorder = record_monitor("rlvtest.monitor", path);
        play_over(core, packets);
        stop_recorder(recorder);
        recorder = -1;
        return loud_windows(path) / 100.0;
    }
};

// Playing, recording and a device change run on the calling thread: the
// process has no other.
TEST_F(PulseEngine, NoThreadOfItsOwn) {
    ASSERT_EQ(thread_names().size(), 1u) << "the test program runs on one thread";
    start_core();
    ASSERT_EQ(audio_open_input(core), 0);
    core->link->connected = 1;
    core->link->state = LINK_CONNECTED;
    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);
    EXPECT_TRUE(capture_arrives(core));
    app_tx_stop(core, nullptr);
    app_beep(core, 1);
    play_until_drained(core);
    const std::vector<std::string> names = thread_names();
    std::string all;
    for (const std::string &n : names)
        all += n + " ";
    EXPECT_EQ(names.size(), 1u) << all;
}

// The first over after start-up, played from its first frame.
TEST_F(PulseEngine, FirstOverAfterStartUpIsHeardWhole) {
    start_core();
    // 2 s sent; a 10 ms window at either end may straddle the tone's edge.
    EXPECT_GE(heard_seconds(100), 1.98);
}

// The thread that serves the streams also runs the window; a stall of it
// (a style sheet rebuilt, a dialog opened, a blocking D-Bus call) holds the
// refill up. What the server already holds covers the first part of a stall;
// what arrives during it waits and is played after it: nothing is lost.
TEST_F(PulseEngine, StallOfTheLoopMidOverLosesNothing) {
    start_core();
    const std::string path = dir_ + "/stall.raw";
    recorder = record_monitor("rlvtest.monitor", path);
    // At the sender's pace; the 12 packets sent during a 250 ms stall wait,
    // as datagrams do, and are taken in the pass after it.
    auto packets = tone_packets(1000, 16000, 100);
    for (int i = 0; i < 100; i++) {
        on_audio_frame(core, packets[i].data(), (int)packets[i].size(), (uint32_t)i, rlv_now_ms());
        if (i >= 40 && i < 52) continue;
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 39 ? 250 : 20));
    }
    on_talker_end_audio(core);
    play_until_drained(core);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop_recorder(recorder);
    recorder = -1;
    EXPECT_GE(loud_windows(path) / 100.0, 1.98);
}

// How many of the sound server's descriptors that it reads from the core's
// loop watches (those it only writes to are always watched).
int server_reads_watched(const rlv_app *core) {
    struct pollfd server[8], all[16];
    const int ns = audio_wanted_fds(server, 8);
    const int na = app_wanted_fds(core, all, 16);
    int watched = 0;
    for (int i = 0; i < ns; i++)
        for (int k = 0; k < na; k++)
            if (all[k].fd == server[i].fd && (all[k].events & POLLIN)) watched++;
    return watched;
}

// While an over arrives, the server's messages are read in the passes its
// datagrams bring instead of waking the core on their own; a pass still
// comes soon after a datagram fails to (or when the server is down to the
// floor, while the datagrams wait in the socket), and once the over has ended the
// server's descriptors are watched again. The over is heard whole.
TEST_F(PulseEngine, ServerMessagesRideOnTheOversDatagrams) {
    start_core();
    const std::string path = dir_ + "/ride.raw";
    recorder = record_monitor("rlvtest.monitor", path);
    ASSERT_GT(server_reads_watched(core), 0) << "watched while nothing plays";
    auto packets = tone_packets(1000, 16000, 100);
    int unwatched = 0, late = 0;
    for (int i = 0; i < 100; i++) {
        on_audio_frame(core, packets[i].data(), (int)packets[i].size(), (uint32_t)i, rlv_now_ms());
        app_service(core);
        if (i >= 40 && server_reads_watched(core) == 0) {
            unwatched++;
            // Soon after the last datagram; or, while the datagrams wait in
            // the socket, before the server is down to its last frame.
            const int64_t now = rlv_now_ms();
            const int64_t due =
                app_audio_datagrams_wait(core, now)
                    ? now + audio_device_queued(core->output_dev) / 16 - RLV_BATCH_FLOOR_MS
                    : core->jitter.last_packet_ms + RLV_RIDE_GAP_MS;
            if (app_next_deadline(core, now) > due) late++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    on_talker_end_audio(core);
    play_until_drained(core);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop_recorder(recorder);
    recorder = -1;
    EXPECT_GT(unwatched, 0) << "the server's descriptors were watched all through the over";
    EXPECT_EQ(late, 0) << "passes with no pass due soon after the last datagram";
    app_service(core);
    EXPECT_GT(server_reads_watched(core), 0) << "not watched again after the over";
    EXPECT_GE(loud_windows(path) / 100.0, 1.98);
}

// The server goes away and comes back: the client connects to it again and
// plays the next over there; meanwhile the receive side stays up.
TEST_F(PulseEngine, ServerRestartingUnderTheClient) {
    if (external_) GTEST_SKIP() << "the server was started by hand";
    LogCapture log;
    start_core();
    stop_server();
    ASSERT_TRUE(eventually([&] {
        app_service(core);
        return log.has("audio: lost the sound server");
    }));
    EXPECT_EQ(core->playback_running, 1);
    ASSERT_TRUE(start_server());
    ASSERT_TRUE(eventually([&] {
        app_service(core);
        return log.has("audio: connected to the sound server again") &&
               core->notice.code == RLV_NOTICE_NONE;
    })) << notice_text(core);
    EXPECT_GE(heard_seconds(50), 0.98);
}

// Device lists, names and the default follow the server's events.
TEST_F(PulseEngine, DeviceListsFollowTheServer) {
    start_core();
    auto listed = [](const char *name, int *is_default) {
        rlv_devinfo list[64];
        const int n = audio_list_devices(RLV_DIR_OUTPUT, list, 64);
        for (int i = 0; i < n; i++)
            if (strcmp(list[i].name, name) == 0) {
                if (is_default) *is_default = list[i].is_default;
                return true;
            }
        return false;
    };
    const uint32_t before = core->devices_generation;
    const std::string out = command_output(
        pactl +
        " load-module module-null-sink sink_name=dock sink_properties=device.description=Dock");
    const int module = atoi(out.c_str());
    ASSERT_GT(module, 0) << out;
    int is_default = -1;
    ASSERT_TRUE(eventually([&] {
        app_service(core);
        return listed("Dock", &is_default);
    }));
    EXPECT_EQ(is_default, 0);
    EXPECT_GT(core->devices_generation, before);

    (void)command_output(pactl + " set-default-sink dock");
    EXPECT_TRUE(eventually([&] {
        app_service(core);
        return listed("Dock", &is_default) && is_default == 1;
    })) << "the default moved, the list did not follow";
    (void)command_output(pactl + " set-default-sink rlvtest");

    (void)command_output(pactl + " unload-module " + std::to_string(module));
    EXPECT_TRUE(eventually([&] {
        app_service(core);
        return !listed("Dock", nullptr);
    }));
    int test_default = -1;
    EXPECT_TRUE(listed("Relvane-Test-Sink", &test_default));
    EXPECT_EQ(test_default, 1);
}

} // namespace
