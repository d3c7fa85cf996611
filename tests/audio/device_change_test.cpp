// Devices that come and go under a running core, on a real PulseAudio server:
// a second null sink (or source) stands for a USB headset that is unplugged
// by unloading its module and plugged in again by loading it.
#include "audio/audio_device.h"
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

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

const char kHeadsetSink[] = "module-null-sink sink_name=usbish "
                            "sink_properties=device.description=USB-Headset";
const char kHeadsetMic[] = "module-null-source source_name=usbmic "
                           "description=USB-Mic";

class DeviceChange : public PulseCore {
  protected:
    std::vector<pid_t> recorders;
    std::vector<int> modules;

    void TearDown() override {
        for (pid_t r : recorders)
            stop_recorder(r);
        PulseCore::TearDown();
        // unload() takes each off the list: walk a copy.
        const std::vector<int> loaded = modules;
        for (int m : loaded)
            unload(m);
    }

    // Loads a module ("plugs in"); its index, or -1.
    int load(const char *module) {
        const std::string out = command_output(pactl + " load-module " + module);
        const int index = out.empty() ? -1 : atoi(out.c_str());
        if (index >= 0) modules.push_back(index);
        return index;
    }
    // Unloads it ("pulls it out").
    void unload(int index) {
        if (index < 0) return;
        std::erase(modules, index);
        (void)command_output(pactl + " unload-module " + std::to_string(index));
    }

    // Records a sink's monitor into `name`.raw, once it delivers.
    std::string record(const std::string &monitor, const std::string &name) {
        const std::string path = dir_ + "/" + name + ".raw";
        pid_t r = record_monitor(monitor, path);
        EXPECT_GT(r, 0);
        recorders.push_back(r);
        return path;
    }
    template <typename F> void play_over(int count, int at, F midway) {
        ::play_over(core, count, at, midway);
    }
    void play_over(int count) { ::play_over(core, count); }
    // Service passes until `pred` holds (device reports arrive a moment later).
    template <typename F> bool pass_until(F pred) {
        return eventually([&] {
            app_service(core);
            return pred();
        });
    }
    // Stops the recorders so that their files are complete.
    void stop_recording() {
        for (pid_t r : recorders)
            stop_recorder(r);
        recorders.clear();
    }
};

// Unplugged mid-over: the rest of the over is heard on the system default
// and the banner says so; plugged in again: the next over is heard on it.
TEST_F(DeviceChange, SpeakerUnpluggedMidOverFallsBackToTheDefaultAndComesBack) {
    int headset = load(kHeadsetSink);
    ASSERT_GE(headset, 0);
    copy_text(cfg.output_device, sizeof cfg.output_device, "USB-Headset");
    LogCapture log;
    core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    EXPECT_STREQ(core->output_dev->name, "USB-Headset");

    const std::string on_headset = record("usbish.monitor", "headset1");
    const std::string on_default = record("rlvtest.monitor", "default1");
    play_over(100, 40, [&] { unload(headset); });
    EXPECT_TRUE(log.has("Speaker lost: USB-Headset — playing on the system default"));
    EXPECT_EQ(notice_text(core), "Speaker lost: USB-Headset — playing on the system default");
    EXPECT_STREQ(core->output_dev->id, "");
    EXPECT_EQ(core->playback_running, 1) << "the receive side stays up";
    stop_recording();
    // 2 s of tone: the first 0.8 s on the headset, the rest on the default.
    EXPECT_GE(loud_windows(on_headset), 40);
    EXPECT_GE(loud_windows(on_default), 80) << "the rest of the over was not heard";

    // Plugged in again while quiet: back on it at once, the banner goes.
    headset = load(kHeadsetSink);
    ASSERT_GE(headset, 0);
    ASSERT_TRUE(pass_until([&] { return core->notice.code == RLV_NOTICE_NONE; }))
        << notice_text(core);
    EXPECT_TRUE(log.has("Speaker back: USB-Headset"));
    EXPECT_STREQ(core->output_dev->id, "usbish"); // the server's name for it
    const std::string back_on_headset = record("usbish.monitor", "headset2");
    const std::string back_on_default = record("rlvtest.monitor", "default2");
    play_over(50);
    stop_recording();
    EXPECT_GE(loud_windows(back_on_headset), 80);
    EXPECT_EQ(loud_windows(back_on_default), 0);
}

// A desk full of devices: with more than 64 listed, a headset plugged in
// again lands far down the list and is still found by its name, and every
// device is listed.
TEST_F(DeviceChange, AHeadsetPastTheSixtyFourthDeviceIsFoundAgain) {
    int headset = load(kHeadsetSink);
    ASSERT_GE(headset, 0);
    copy_text(cfg.output_device, sizeof cfg.output_device, "USB-Headset");
    core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    EXPECT_STREQ(core->output_dev->id, "usbish");
    const size_t total = audio_devices(RLV_DIR_OUTPUT).size() + 72;
    for (int i = 0; i < 72; i++) {
        const std::string module = "module-null-sink sink_name=many" + std::to_string(i) +
                                   " sink_properties=device.description=Virtual-" +
                                   std::to_string(i);
        ASSERT_GE(load(module.c_str()), 0) << i;
    }
    ASSERT_TRUE(pass_until([&] { return audio_devices(RLV_DIR_OUTPUT).size() == total; }))
        << audio_devices(RLV_DIR_OUTPUT).size();
    LogCapture log;
    unload(headset);
    ASSERT_TRUE(pass_until([&] { return core->notice.code != RLV_NOTICE_NONE; }));
    EXPECT_EQ(notice_text(core), "Speaker lost: USB-Headset — playing on the system default");
    headset = load(kHeadsetSink);
    ASSERT_GE(headset, 0);
    ASSERT_TRUE(pass_until([&] { return core->notice.code == RLV_NOTICE_NONE; }))
        << notice_text(core);
    EXPECT_TRUE(log.has("Speaker back: USB-Headset"));
    EXPECT_STREQ(core->output_dev->id, "usbish");
    const std::vector<rlv_devinfo> list = audio_devices(RLV_DIR_OUTPUT);
    ASSERT_EQ(list.size(), total);
    int at = -1;
    for (size_t i = 0; i < list.size(); i++)
        if (strcmp(list[i].id, "usbish") == 0) at = (int)i;
    EXPECT_GE(at, 64) << "the headset is listed after the others now";
    // A short copy still says how many there are.
    rlv_devinfo few[4];
    EXPECT_EQ(audio_list_devices(RLV_DIR_OUTPUT, few, 4), (int)total);
}

// A sound server that hangs (stopped, as a hung PipeWire would be) holds
// neither a device change nor the start: only the side that changed moves,
// without waiting for the server's answer, and the other side stays as it
// was. Once the server runs again the new choice plays.
TEST_F(DeviceChange, AWedgedSoundServerHoldsNoDeviceChangeAndNoStart) {
    struct Resume {
        ~Resume() { kill(server_, SIGCONT); }
    } resume;
    ASSERT_GE(load(kHeadsetSink), 0);
    core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    ASSERT_EQ(audio_open_input(core), 0);
    rlv_audio_dev *const mic = core->input_dev;
    // How long each call held its caller (printed: scripts read the figure).
    const auto held_ms = [](const std::function<void()> &fn, const char *what = nullptr) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count();
        if (what) printf("%s held its caller %lld ms\n", what, ms);
        return ms;
    };
    ASSERT_EQ(kill(server_, SIGSTOP), 0);
    // The server's own wait is 3 s: far from it.
    EXPECT_LT(held_ms([&] { app_set_output_device(core, "USB-Headset"); }, "speaker change"), 1000);
    EXPECT_STREQ(core->output_dev->id, "usbish");
    EXPECT_EQ(core->input_dev, mic) << "the microphone side was left alone";
    EXPECT_TRUE(core->input_open);
    EXPECT_LT(held_ms([&] { app_set_output_device(core, "USB-Headset"); }, "same speaker"), 1000);
    EXPECT_LT(held_ms([&] { app_set_input_device(core, "default"); }, "microphone change"), 1000);
    EXPECT_EQ(core->input_dev, mic);
    EXPECT_LT(held_ms([&] {
                  for (int i = 0; i < 20; i++)
                      app_service(core);
              }),
              1000);
    ASSERT_EQ(kill(server_, SIGCONT), 0);
    const std::string on_headset = record("usbish.monitor", "wedged1");
    play_over(50);
    stop_recording();
    EXPECT_GE(loud_windows(on_headset), 80) << "the new choice plays once the server runs";
    app_free(core);
    core = nullptr;

    // The start: the server is asked for, not waited for. Stopped, it is
    // reported missing after a while; running again, both sides open.
    ASSERT_EQ(kill(server_, SIGSTOP), 0);
    core = app_new(&cfg);
    ASSERT_TRUE(core);
    LogCapture log;
    EXPECT_LT(held_ms([&] { app_audio_start(core); }, "start"), 1000);
    EXPECT_FALSE(app_playing(core));
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE) << "not a word before the server had its time";
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(RLV_SOUND_SERVER_WAIT_MS + 1000);
    while (std::chrono::steady_clock::now() < until && core->notice.code == RLV_NOTICE_NONE) {
        EXPECT_LT(held_ms([&] { app_service(core); }), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NO_SOUND_SERVER);
    EXPECT_TRUE(log.has("no sound server — running without sound until one starts"));
    ASSERT_EQ(kill(server_, SIGCONT), 0);
    ASSERT_TRUE(pass_until([&] { return app_playing(core) && core->input_open; }));
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
    EXPECT_TRUE(log.has("audio out: "));
}

// A configured speaker that is not there at start-up: the default plays
// (the start-up warning said so) until it is plugged in, then it is used.
TEST_F(DeviceChange, ConfiguredSpeakerMissingAtStartIsUsedOncePluggedIn) {
    copy_text(cfg.output_device, sizeof cfg.output_device, "USB-Headset");
    core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    EXPECT_STREQ(core->output_dev->id, "");
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE)
        << "a device missing at start-up is no loss to announce";
    ASSERT_GE(load(kHeadsetSink), 0);
    ASSERT_TRUE(pass_until([&] { return core->output_dev->id[0] != '\0'; }));
    EXPECT_STREQ(core->output_dev->id, "usbish");
    const std::string on_headset = record("usbish.monitor", "headset4");
    play_over(50);
    stop_recording();
    EXPECT_GE(loud_windows(on_headset), 80);
}

// With nothing to fall back to the speaker waits; the first device that
// appears is played on, and the banner follows.
TEST_F(DeviceChange, SpeakerWithNoOtherDeviceWaitsForOne) {
    int headset = load(kHeadsetSink);
    ASSERT_GE(headset, 0);
    copy_text(cfg.output_device, sizeof cfg.output_device, "USB-Headset");
    core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    // The test sink goes too: no output device is left.
    const std::string modules_list = command_output(pactl + " list short modules");
    const size_t at = modules_list.find("sink_name=rlvtest");
    ASSERT_NE(at, std::string::npos);
    const int test_sink = atoi(modules_list.c_str() + modules_list.rfind('\n', at) + 1);
    unload(test_sink);
    unload(headset);
    ASSERT_TRUE(pass_until([&] { return core->notice.code != RLV_NOTICE_NONE; }));
    EXPECT_EQ(notice_text(core), "Speaker lost: USB-Headset — waiting for it to return");
    EXPECT_FALSE(audio_device_present(core->output_dev));

    // Another device appears: played on, named as the fallback.
    ASSERT_GE(load("module-null-sink sink_name=rlvtest "
                   "sink_properties=device.description=Relvane-Test-Sink"),
              0);
    ASSERT_TRUE(pass_until([&] {
        return notice_text(core) == "Speaker lost: USB-Headset — playing on the system default";
    })) << notice_text(core);
    const std::string on_default = record("rlvtest.monitor", "default3");
    play_over(50);
    stop_recording();
    EXPECT_GE(loud_windows(on_default), 80);
    // The test sink is the server's own again for the tests after this one.
    modules.clear();
}

// A microphone unplugged while transmitting ends the transmission with its
// reason and two beeps; the next push-to-talk records from the default, and
// the microphone is used again once it is back.
TEST_F(DeviceChange, MicrophoneUnpluggedWhileTransmittingEndsTheTransmission) {
    // Monitor sources are not microphones: a desk microphone to fall back to.
    ASSERT_GE(load("module-null-source source_name=deskmic description=Desk-Mic"), 0);
    int mic = load(kHeadsetMic);
    ASSERT_GE(mic, 0);
    copy_text(cfg.input_device, sizeof cfg.input_device, "USB-Mic");
    LogCapture log;
    core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    ASSERT_EQ(audio_open_input(core), 0);
    EXPECT_STREQ(core->input_dev->name, "USB-Mic");
    // Logged in as far as the transmit checks look; the passes below leave
    // out the transmit step, which would find no socket to send on.
    core->link->connected = 1;
    core->link->state = LINK_CONNECTED;
    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);
    const std::string recordings = pactl + " list short source-outputs";
    ASSERT_TRUE(eventually([&] { return output_lines(recordings) == 1; }));

    unload(mic);
    ASSERT_TRUE(eventually([&] {
        app_devices_step(core);
        return core->transmitting.load() == 0;
    })) << "the transmission went on without its microphone";
    EXPECT_TRUE(log.has("— the microphone was lost"));
    EXPECT_GT(jitter_buffered(&core->jitter), 0u) << "no beeps";
    EXPECT_EQ(notice_text(core), "Microphone lost: USB-Mic — recording from the system default");
    EXPECT_TRUE(eventually([&] { return output_lines(recordings) == 0; }));

    // The next push-to-talk records from the default.
    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);
    EXPECT_TRUE(capture_arrives(core)) << "nothing captured from the default";
    app_tx_stop(core, nullptr);

    // Plugged in again: used for the next transmission, the banner goes.
    ASSERT_GE(load(kHeadsetMic), 0);
    ASSERT_TRUE(eventually([&] {
        app_devices_step(core);
        return core->notice.code == RLV_NOTICE_NONE;
    })) << notice_text(core);
    EXPECT_STREQ(core->input_dev->id, "usbmic");
    EXPECT_TRUE(log.has("Microphone back: USB-Mic"));
}

} // namespace
