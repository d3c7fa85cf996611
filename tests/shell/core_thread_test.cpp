// The core's passes on a thread of their own: calls from another thread run
// between passes, the pass hook reports changes and the quit, and an over
// from the reflector simulator on 127.0.0.1 plays without a gap through the
// private PulseAudio server while the calling thread is held up.
#include "audio/jitter.h"
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "shell/core_thread.h"
#include "tests/audio/pulse_server.h"
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits up to `ms` for `done`, checking every 10 ms.
template <typename F> bool within(int ms, F done) {
    for (int i = 0; i < ms / 10; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// What the pass hook saw, written on the core's thread.
struct Seen {
    std::mutex mutex;
    std::thread::id thread;
    int changed = 0;
    int quits = 0;
    void take(const CoreThread::Pass &pass) {
        std::lock_guard lock(mutex);
        thread = std::this_thread::get_id();
        changed += pass.changed;
        quits += pass.quit;
    }
    int changes() {
        std::lock_guard lock(mutex);
        return changed;
    }
};

TEST(CoreThread, CallsRunBetweenPassesAndTheHookReportsChangesAndTheQuit) {
    rlv_config cfg;
    config_defaults(&cfg);
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    const std::thread::id caller = std::this_thread::get_id();
    {
        CoreThread thread(core);
        std::thread::id ran;
        thread.call([&] { ran = std::this_thread::get_id(); });
        EXPECT_EQ(ran, caller) << "before start a call runs where it is made";

        Seen seen;
        ASSERT_TRUE(thread.start([&](const CoreThread::Pass &p) { seen.take(p); }));
        EXPECT_FALSE(thread.start([](const CoreThread::Pass &) {})) << "started twice";
        ASSERT_TRUE(within(2000, [&] { return thread.passes() > 0; }));
        thread.call([&] { ran = std::this_thread::get_id(); });
        EXPECT_NE(ran, caller);
        {
            std::lock_guard lock(seen.mutex);
            EXPECT_EQ(ran, seen.thread) << "calls and passes share one thread";
        }

        // A change made in a call reaches the hook with the pass that follows
        // it at once, well before the idle core's own deadline.
        const int before = seen.changes();
        const uint64_t passes = thread.passes();
        thread.call([&] { app_changed(core); });
        EXPECT_TRUE(within(500, [&] { return seen.changes() > before; }));
        EXPECT_GT(thread.passes(), passes);

        // The core asks to quit: the hook hears it once, and passes stop
        // while calls still run.
        thread.call([&] { core->quit_requested = 1; });
        ASSERT_TRUE(within(1000, [&] {
            std::lock_guard lock(seen.mutex);
            return seen.quits == 1;
        }));
        const uint64_t last = thread.passes();
        int answered = 0;
        for (int i = 0; i < 3; i++)
            thread.call([&] { answered++; });
        EXPECT_EQ(answered, 3);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(thread.passes(), last);
        {
            std::lock_guard lock(seen.mutex);
            EXPECT_EQ(seen.quits, 1);
        }

        thread.stop();
        EXPECT_FALSE(thread.running());
        EXPECT_EQ(core->on_change, nullptr) << "the change hook outlived the thread";
        thread.call([&] { ran = std::this_thread::get_id(); });
        EXPECT_EQ(ran, caller) << "after stop the core is the caller's again";
    }
    app_free(core);
}

class CoreThreadOver : public PulseServer {
  protected:
    void SetUp() override {
        PulseServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL", "DL1SIM"}), 0);
        sim_copy_client_pki(sim_pki.path(), client_pki.path());
    }
    void TearDown() override {
        thread.reset();
        if (recorder > 0) stop_recorder(recorder);
        client.reset(); // before the sound system goes down
        PulseServer::TearDown();
    }
    TempDir sim_pki, client_pki;
    std::unique_ptr<Client> client;
    std::unique_ptr<CoreThread> thread;
    pid_t recorder = -1;
};

// The window's thread may be held up for longer than the sound server holds
// (a slow dialog, a style sheet for every widget): the core's own thread
// keeps the over going meanwhile, and calls made around it are served
// between its passes.
TEST_F(CoreThreadOver, PlaysAnOverWholeWhileTheCallerIsHeldUp) {
    Sim sim(sim_pki.path());
    ASSERT_GT(sim.port, 0);
    client = std::make_unique<Client>(client_pki.path(), sim.port);
    rlv_app *core = client->core;
    ASSERT_EQ(audio_open_output(core), 0);
    client->connect();
    thread = std::make_unique<CoreThread>(core);
    ASSERT_TRUE(thread->start({}));
    ASSERT_NE(sim.wait_event("udp_register", {"N0CAL"}, 15000), "") << sim.all_events();

    const std::string path = dir_ + "/over.raw";
    recorder = record_monitor("rlvtest.monitor", path);
    sim.cmd("talk 91 DL1SIM 3 tone 1000");
    ASSERT_NE(sim.wait_event("talker_start"), "") << sim.all_events();
    std::this_thread::sleep_for(300ms);
    std::this_thread::sleep_for(400ms); // the caller held up
    // Then calls while the over plays, as the window's commands come.
    int playing = 0;
    for (int i = 0; i < 40; i++) {
        thread->call([&] {
            app_set_volume(core, 100);
            playing += app_audio_active(core);
        });
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(playing, 0);
    ASSERT_NE(sim.wait_event("talker_stop", {}, 10000), "") << sim.all_events();
    bool active = true;
    EXPECT_TRUE(within(5000, [&] {
        thread->call([&] { active = app_audio_active(core); });
        return !active;
    }));
    std::this_thread::sleep_for(700ms);
    thread->stop();
    stop_recorder(recorder);
    recorder = -1;

    EXPECT_GT(thread->passes(), 50u);
    EXPECT_EQ(core->jitter.underruns, 0u);
    EXPECT_GE(loud_windows(path) / 100.0, 2.96);
    EXPECT_LE(silent_windows_inside(path), 5) << "gaps while the caller was held up";
}

} // namespace
