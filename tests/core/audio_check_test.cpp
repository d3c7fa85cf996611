// The audio check driven from the control FIFO, with known microphones on a
// private PulseAudio (a file played into the null sink whose monitor is the
// microphone) and the reflector simulator on 127.0.0.1: its verdicts, the
// playback handed to the speaker, and nothing transmitted.
#include "audio/audio_check.h"
#include "core/app_audio.h"
#include "core/app_check.h"
#include "core/ctl_fifo.h"
#include "tests/audio/sound_server.h"
#include "tests/audio/speech_like.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Mic { QuietTone, GoodSpeech, Clipping };

// 30 s of microphone (the file starts playing with the sound server, the
// check records six seconds of it some seconds later).
void write_mic(const std::string &path, Mic kind) {
    const int n = 30 * 16000;
    std::vector<float> x(n, 0.0f);
    if (kind == Mic::QuietTone) {
        for (int i = 0; i < n; ++i)
            x[i] = (float)(100.0 * sin(2 * M_PI * 1000.0 * i / 16000.0));
    } else {
        // Sentences of 3 s with 1.5 s pauses.
        const double level = kind == Mic::GoodSpeech ? -20.0 : -2.0;
        for (int at = 0, s = 0; at + 48000 <= n; at += 72000, ++s) {
            const std::vector<float> v = speech_like(48000, level, s);
            for (int i = 0; i < 48000; ++i)
                x[at + i] = v[i];
        }
    }
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 100.0f); // about -50 dBFS
    std::vector<int16_t> out(n);
    for (int i = 0; i < n; ++i)
        out[i] = (int16_t)lrintf(fmaxf(-32768.0f, fminf(32767.0f, x[i] + noise(rng))));
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(out.data(), 2, out.size(), f), out.size());
    fclose(f);
}

struct Case {
    Mic mic;
    bool link;      // logged in to the simulator, or no link at all
    bool want_good; // else too quiet (or no speech)
    bool want_clipped;
    const char *said; // in the log's summary
};

TEST(AudioCheck, VerdictsFromTheFifoAndNothingTransmitted) {
    const Case cases[] = {
        {Mic::QuietTone, false, false, false, "audio check: too quiet"},
        {Mic::GoodSpeech, true, true, false, "audio check: good"},
        {Mic::Clipping, true, true, true, "CLIPPED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        TempDir dir, sim_pki, client_pki, record;
        write_mic(dir.path() + "/mic.raw", c.mic);
        SoundServer server(SoundServer::Mic::File, dir.path() + "/mic.raw");
        ASSERT_TRUE(server.up());
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL"}), 0);
        sim_copy_client_pki(sim_pki.path(), client_pki.path());
        Sim sim(sim_pki.path(), {"--record", record.path()});
        ASSERT_GT(sim.port, 0);
        Client client(client_pki.path(), sim.port);
        ASSERT_NE(client.core, nullptr);
        rlv_app *core = client.core;
        client.cfg.mic_agc = 1;
        client.cfg.mic_agc_target_pct = 30;
        LogCapture log(LOG_INFO);
        if (c.link) {
            client.connect();
            ASSERT_TRUE(client.run_until([&] { return client.connected(); }, 8000));
        }
        ASSERT_EQ(audio_open_output(core), 0);
        ASSERT_EQ(audio_open_input(core), 0);
        const std::string fifo = dir.path() + "/ctl";
        ctl_open(core, fifo.c_str());
        const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0);
        ASSERT_EQ(write(w, "audio check\n", 12), 12);
        close(w);

        ASSERT_TRUE(
            client.run_until([&] { return core->check && core->check->results == 1; }, 20000))
            << log.text();
        ASSERT_TRUE(client.run_until([&] { return !app_audio_check_busy(core); }, 10000));
        client.run_for(500);

        const rlv_check_result &r = core->check->result;
        printf("%s: speech %.1f dBFS for %.1f s (target %.1f), noise %.1f dBFS, %d clipped\n",
               c.said, r.speech_db, r.speech_s, r.target_db, r.noise_db, r.clipped);
        EXPECT_TRUE(log.contains(c.said)) << log.text();
        if (c.want_good) {
            EXPECT_EQ(r.level, RLV_CHECK_GOOD) << log.text();
            // A clipping microphone's distorted words are partly taken for
            // the room; a clean one stands well above it.
            if (!c.want_clipped) {
                EXPECT_FALSE(r.noisy) << log.text();
            }
        } else {
            EXPECT_TRUE(r.level == RLV_CHECK_TOO_QUIET || r.level == RLV_CHECK_NO_SPEECH);
        }
        EXPECT_EQ(r.clipped > 0, c.want_clipped) << r.clipped;
        // The whole recording went to the speaker.
        EXPECT_EQ(core->check->played, core->check->recorded * 320);
        EXPECT_EQ(core->check->recorded, RLV_CHECK_FRAMES);
        // Nothing reached the reflector.
        EXPECT_FALSE(core->transmitting.load());
        EXPECT_EQ(sim.count_events("audio", {"N0CAL"}), 0) << sim.all_events();
        EXPECT_EQ(sim.count_events("talker_start", {"N0CAL"}), 0);
        EXPECT_TRUE(std::filesystem::is_empty(record.path()));
    }
}

} // namespace
