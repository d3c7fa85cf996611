/*
 * Runs a sound server private to the test suite and measures what a client plays into it. Suite
 * set-up points the process's environment at the server, which then outlives the single tests,
 * while each test's tear-down closes the client's audio. A test starts a recorder on the sink's
 * monitor, plays an over through the core, stops the recorder and counts loud or silent windows in
 * the raw file.
 */
#include "tests/audio/pulse_server.h"

#include "audio/audio_device.h"
#include "audio/jitter.h"
#include "base/clock.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "link/internal/link_record.h"
#include "tests/audio/audio_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

pid_t PulseServer::record_monitor(const std::string &monitor, const std::string &path) {
    unlink(path.c_str()); // an earlier recording is not this one's start
    pid_t pid = spawn({parecord, "--device=" + monitor, "--rate=16000", "--channels=1",
                       "--format=s16le", "--latency-msec=20", "--raw", path},
                      dir_ + "/parecord.log");
    if (pid <= 0) return -1;
    // A null sink nobody asked for a latency renders two seconds at a time,
    // and the recording starts only with its next block: wait until 200 ms
    // have come, so that nothing played is missed.
    struct stat sb {};
    // Gives up after about 10 s. The zeroed `sb` makes the check below fail cleanly if the file
    // never appears; the pid is still returned, so the caller can stop the recorder.
    for (int i = 0; i < 1000; i++) {
        if (stat(path.c_str(), &sb) == 0 && sb.st_size >= 6400) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(sb.st_size, 6400) << "parecord records nothing from " << monitor;
    return pid;
}

bool capture_arrives(rlv_app *core) {
    // Ends early once 320 samples are in, or when a poll fails or brings nothing for 5 s.
    for (int i = 0; i < 100 && ring_buffered(core->capture_ring) < 320; i++) {
        pollfd p[16];
        const int n = app_wanted_fds(core, p, 16);
        if (poll(p, (nfds_t)n, 5000) <= 0) return false;
        audio_dispatch();
        audio_flush();
    }
    return ring_buffered(core->capture_ring) >= 320;
}

// Sends frames numbered from 0 at the sender's 20 ms pace, so 100 of them take about 2 s. `midway`
// runs just before frame `at`, and not at all if `at` lies outside 0 to count - 1.
void play_over(rlv_app *core, int count, int at, const std::function<void()> &midway) {
    auto packets = tone_packets(1000, 16000, count);
    for (int i = 0; i < count; i++) {
        if (i == at) midway();
        on_audio_frame(core, packets[i].data(), (int)packets[i].size(), (uint32_t)i, rlv_now_ms());
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    on_talker_end_audio(core);
    play_until_drained(core);
    // An empty jitter buffer does not mean the sound was heard: the server and the recorder still
    // hold the tail.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

// Counts 10 ms windows (160 samples at 16 kHz), so 198 means 1.98 s of tone. A partial window at
// the end is dropped.
int loud_windows(const std::string &path) {
    const std::vector<int16_t> s = read_raw_s16(path);
    int n = 0;
    for (size_t w = 0; w + 160 <= s.size(); w += 160)
        if (rms(s, w, w + 160) > 3000) n++;
    return n;
}

// Trims the silence at both ends, then counts what is left: silent, loud, silent, loud, silent
// gives 1. A recording with no tone at all also gives 0, so check loud_windows() too.
int silent_windows_inside(const std::string &path) {
    const std::vector<int16_t> s = read_raw_s16(path);
    std::vector<bool> loud;
    for (size_t w = 0; w + 160 <= s.size(); w += 160)
        loud.push_back(rms(s, w, w + 160) > 3000);
    size_t first = 0, last = loud.size();
    while (first < last && !loud[first])
        first++;
    while (last > first && !loud[last - 1])
        last--;
    return (int)std::count(loud.begin() + (long)first, loud.begin() + (long)last, false);
}

void play_until_drained(rlv_app *core) {
    // Returns after about 5 s even if frames remain, without reporting it.
    for (int i = 0; i < 500; i++) {
        app_service(core);
        if (jitter_buffered(&core->jitter) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
std::string PulseServer::dir_;
pid_t PulseServer::server_ = -1;
bool PulseServer::ready_ = false;
bool PulseServer::external_ = false;

void PulseServer::SetUpTestSuite() {
    // RLV_TEST_PULSE_SERVER names a server started by hand instead (PipeWire's
    // PulseAudio server, say) with a null sink "rlvtest" as its default.
    if (const char *own = getenv("RLV_TEST_PULSE_SERVER"); own && own[0]) {
        setenv("PULSE_SERVER", own, 1);
        dir_ = make_temp_dir();
        external_ = ready_ = !dir_.empty();
        return;
    }
    std::string pulseaudio;
    if (!find_program("pulseaudio", &pulseaudio)) return;
    dir_ = make_temp_dir();
    if (dir_.empty()) return;
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
    // Comes after the environment is set, which the server process inherits.
    ready_ = start_server();
}

bool PulseServer::start_server() {
    // A restart within a test reuses `dir_`, since PULSE_SERVER is not set again.
    server_ = start_pulseaudio(dir_, {"module-null-sink sink_name=rlvtest "
                                      "sink_properties=device.description=Relvane-Test-Sink"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return server_ > 0;
}

void PulseServer::stop_server() {
    stop_process(server_);
    server_ = -1;
}

void PulseServer::TearDownTestSuite() {
    audio_shutdown();
    stop_process(server_);
    server_ = -1;
    remove_tree(dir_);
}

void PulseServer::SetUp() {
    std::string unused;
    // A missing program skips the test; one that is there but did not start fails it.
    if (!external_ && !find_program("pulseaudio", &unused))
        GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_TRUE(ready_) << "the PulseAudio server did not come up";
    ASSERT_TRUE(find_program("pactl", &pactl)) << "pactl (pulseaudio-utils) is missing";
    ASSERT_TRUE(find_program("parecord", &parecord)) << "parecord (pulseaudio-utils) is missing";
}

void PulseServer::TearDown() {
    audio_shutdown();
}

void PulseCore::SetUp() {
    PulseServer::SetUp();
    // The skip returned only from the base SetUp().
    if (IsSkipped()) return;
    config_defaults(&cfg);
    cfg.status_file[0] = '\0';
    cfg.jitter_ms = 40; // the shortest prefill leaves the least time to open a stream
    cfg.default_tg = 91;
}

void PulseCore::TearDown() {
    // Tests mark the link connected by hand; it is set back to idle before the core is freed.
    if (core) {
        core->link->connected = 0;
        core->link->state = LINK_IDLE;
    }
    app_free(core);
    core = nullptr;
    PulseServer::TearDown();
}
