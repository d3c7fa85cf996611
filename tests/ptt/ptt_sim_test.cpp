// Push-to-talk end to end: the stand-in portal's key events through the
// portal backend and the manager into a core logged in to the reflector
// simulator on 127.0.0.1, run by the core loop inside the Qt event loop. The
// microphone is a private sound server's 1 kHz tone; the simulator decodes
// what it receives.
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_tx.h"
#include "link/link.h"
#include "ptt/portal_backend.h"
#include "ptt/ptt_manager.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/audio/sound_server.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "tests/ptt/ptt_support.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class PttSim : public ::testing::Test {
  protected:
    SoundServer sound{SoundServer::Mic::Tone};
    TempDir simPki, clientPki;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<Client> client;
    std::unique_ptr<Station> station;
    CoreLoop *loop = nullptr;
    std::unique_ptr<PortalStandIn> portal;
    PttManager *manager = nullptr;
    PortalBackend *backend = nullptr;
    rlv_app *core = nullptr;
    QStringList lost;
    std::unique_ptr<LogCapture> log;

    void SetUp() override {
        ASSERT_EQ(sim_make_pki(simPki.path(), {"N0CAL"}), 0);
        for (const char *ext : {".crt", ".key"})
            write_text(clientPki.path() + "/N0CAL" + ext,
                       read_text(simPki.path() + "/N0CAL" + ext));
        ASSERT_TRUE(sound.up()) << "the private PulseAudio did not come up";

        log = std::make_unique<LogCapture>(LOG_DEBUG);
        sim = std::make_unique<Sim>(simPki.path());
        ASSERT_GT(sim->port, 0);
        client = std::make_unique<Client>(clientPki.path(), sim->port);
        core = client->core;
        ASSERT_NE(core, nullptr);
        client->cfg.roger_beep = 0;
        ASSERT_EQ(audio_open_output(core), 0);
        ASSERT_EQ(audio_open_input(core), 0);
        station = std::make_unique<Station>(core);
        loop = station->loop();
        client->connect();
        loop->serviceOnce(); // arms the notifiers and the timer, as start-up does
        ASSERT_TRUE(
            waitFor([&] { return client->connected() && app_selected_tg(core) == 91; }, 15000))
            << "connected " << client->connected() << " state " << client->state() << " tg "
            << app_selected_tg(core) << "\n"
            << log->text();

        portal = std::make_unique<PortalStandIn>();
        ASSERT_TRUE(portal->ready());
        manager = new PttManager(station.get());
        backend = new PortalBackend;
        manager->addBackend(backend);
        QObject::connect(manager, &PttManager::backendLost,
                         [this](const QString &, const QString &why) {
                             // The transmitter is already off when the window hears of it.
                             EXPECT_EQ(core->transmitting.load(), 0);
                             lost << why;
                         });
        ASSERT_TRUE(backend->start(QStringLiteral("LOGO+grave")));
        ASSERT_TRUE(waitFor([&] { return backend->isBound(); }))
            << portal->transcript().toStdString();
    }
    void TearDown() override {
        delete manager;
        station.reset();
        client.reset();
        portal.reset();
        sim.reset();
        log.reset();
    }
    bool transmitting() const { return core->transmitting.load() != 0; }
    int endsOfOver() { return sim->count_events("udp_end_of_over", {"\"call\":\"N0CAL\""}); }
    // Runs the event loop (and so the core) for `ms`.
    void talkFor(int ms) { settle(ms); }
    std::string diagnostics() {
        return "log:\n" + log->text() + "\nportal:\n" + portal->transcript().toStdString() +
               "\nsim:\n" + sim->all_events();
    }
};

TEST_F(PttSim, AHeldKeyTransmitsUntilTheLastRelease) {
    ASSERT_TRUE(portal->send(QStringLiteral("release"))); // no press yet: ignored
    settle(200);
    EXPECT_EQ(manager->heldCount(), 0);

    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000)) << diagnostics();
    ASSERT_TRUE(portal->send(QStringLiteral("press"))); // counted, nothing restarts
    talkFor(1000);
    ASSERT_TRUE(portal->send(QStringLiteral("release")));
    talkFor(1000);
    EXPECT_TRUE(transmitting());
    EXPECT_EQ(manager->heldCount(), 1);
    ASSERT_TRUE(portal->send(QStringLiteral("release")));
    ASSERT_TRUE(waitFor([&] { return !transmitting(); }, 1000));

    std::string over;
    ASSERT_TRUE(waitFor(
        [&] { return !(over = sim->wait_event("over_end", {"\"call\":\"N0CAL\""}, 0)).empty(); },
        5000))
        << diagnostics();
    EXPECT_NEAR(atof(json_field(over, "freq_hz").c_str()), 1000.0, 30.0) << over;
    EXPECT_GE(atoi(json_field(over, "packets").c_str()), 80) << over << diagnostics(); // about 2 s
    EXPECT_EQ(atoi(json_field(over, "bad_packets").c_str()), 0) << over;
    ASSERT_TRUE(portal->send(QStringLiteral("release"))); // one more: still nothing
    settle(300);
    EXPECT_EQ(endsOfOver(), 1) << diagnostics();
    EXPECT_EQ(log->text().find("TX ON"), log->text().rfind("TX ON")); // one start only
}

TEST_F(PttSim, ToggleLatchesAndARefusedStartClearsOnlyTheLatch) {
    manager->setMode(PttMode::Toggle);
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000)) << diagnostics();
    ASSERT_TRUE(portal->send(QStringLiteral("release"))); // releases do nothing
    talkFor(800);
    EXPECT_TRUE(transmitting());
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return !transmitting(); }, 1000));
    EXPECT_FALSE(manager->latched());
    ASSERT_TRUE(waitFor([&] { return endsOfOver() == 1; }, 3000)) << diagnostics();

    // The core refuses: the latch is set all the same...
    core->receive_only = 1;
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return manager->latched(); }));
    EXPECT_TRUE(log->contains("PTT refused: transmit is not available (receive-only)"));
    EXPECT_FALSE(transmitting());
    // ...so the next press only clears it, and the one after that transmits.
    core->receive_only = 0;
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return !manager->latched(); }));
    settle(300);
    EXPECT_FALSE(transmitting());
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000));
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return !transmitting(); }, 1000));
    ASSERT_TRUE(waitFor([&] { return endsOfOver() == 2; }, 3000)) << diagnostics();
    settle(300);
    EXPECT_EQ(endsOfOver(), 2);
}

TEST_F(PttSim, AVanishingPortalUnkeysAtOnceAndIsBoundAgainWhenBack) {
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000)) << diagnostics();
    talkFor(500);

    // The portal dies with the key down: no Deactivated will ever come.
    ASSERT_TRUE(portal->vanish());
    ASSERT_TRUE(waitFor([&] { return !lost.isEmpty(); }, 2000)) << diagnostics();
    EXPECT_FALSE(transmitting());
    EXPECT_EQ(manager->heldCount(), 0);
    EXPECT_EQ(lost,
              QStringList{QStringLiteral(
                  "The desktop portal stopped running. The key works again once it is back.")});
    EXPECT_TRUE(log->contains("ptt: un-keyed (the push-to-talk control was lost)"))
        << diagnostics();
    EXPECT_FALSE(backend->isBound());
    ASSERT_TRUE(waitFor([&] { return endsOfOver() == 1; }, 3000)) << diagnostics();

    // A new portal process: the backend opens a new session and binds again.
    portal = std::make_unique<PortalStandIn>();
    ASSERT_TRUE(portal->ready());
    ASSERT_TRUE(waitFor([&] { return backend->isBound(); }, 5000)) << diagnostics();
    EXPECT_TRUE(portal->has(QStringLiteral("Register Relvane")));
    EXPECT_EQ(backend->sessionHandle(), portal->session());
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000)) << diagnostics();
    ASSERT_TRUE(portal->send(QStringLiteral("release")));
    ASSERT_TRUE(waitFor([&] { return !transmitting(); }, 1000));
    ASSERT_TRUE(waitFor([&] { return endsOfOver() == 2; }, 3000)) << diagnostics();
    EXPECT_EQ(lost.size(), 1);
}

TEST_F(PttSim, LosingTheKeyAlsoEndsTheWindowsTransmission) {
    app_tx_start(core); // the window's own button, not the global key
    ASSERT_TRUE(transmitting()) << diagnostics();
    ASSERT_TRUE(portal->vanish());
    ASSERT_TRUE(waitFor([&] { return !lost.isEmpty(); }, 2000)) << diagnostics();
    EXPECT_FALSE(transmitting());
    EXPECT_FALSE(log->contains("ptt: un-keyed")); // the key was not in use
    EXPECT_TRUE(log->contains("ptt: portal lost: The desktop portal stopped running."));
}

TEST_F(PttSim, ShutdownUnkeysClosesTheSessionAndLetsGoOfTheCore) {
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000)) << diagnostics();
    const QString session = backend->sessionHandle();
    manager->shutdown();
    EXPECT_FALSE(transmitting());
    EXPECT_TRUE(log->contains("ptt: un-keyed (shutting down)"));
    EXPECT_TRUE(portal->waitLine(QStringLiteral("Close ") + session));
    // What still arrives changes nothing: the core may be gone by now.
    backend->onActivated(QDBusObjectPath(session), QStringLiteral("ptt"), 0, {});
    emit backend->pressed();
    settle(200);
    EXPECT_FALSE(transmitting());
    EXPECT_TRUE(lost.isEmpty());
}

TEST_F(PttSim, ADroppedBusConnectionUnkeysAndBindsAgainWhenTheBusIsBack) {
    backend->setHealthInterval(100);
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000)) << diagnostics();
    talkFor(300);

    stopSessionBus(); // the portal goes down with it
    ASSERT_TRUE(waitFor([&] { return !lost.isEmpty(); }, 2000)) << diagnostics();
    EXPECT_FALSE(transmitting());
    // Whichever the backend notices first: the portal leaving the bus, or
    // the bus itself.
    EXPECT_TRUE(lost.first() == QStringLiteral("The connection to the desktop portal dropped.") ||
                lost.first().startsWith(QStringLiteral("The desktop portal stopped running.")))
        << lost.first().toStdString();
    EXPECT_TRUE(log->contains("ptt: un-keyed (the push-to-talk control was lost)"));
    ASSERT_TRUE(waitFor([&] { return endsOfOver() == 1; }, 3000)) << diagnostics();
    talkFor(300); // retries against a missing bus stay quiet
    EXPECT_EQ(lost.size(), 1);

    ASSERT_TRUE(startSessionBus());
    portal = std::make_unique<PortalStandIn>();
    ASSERT_TRUE(portal->ready());
    ASSERT_TRUE(waitFor([&] { return backend->isBound(); }, 5000)) << diagnostics();
    ASSERT_TRUE(portal->send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return transmitting(); }, 2000)) << diagnostics();
    ASSERT_TRUE(portal->send(QStringLiteral("release")));
    ASSERT_TRUE(waitFor([&] { return !transmitting(); }, 1000));
}

} // namespace
