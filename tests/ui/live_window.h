// The real window over a real core for the window tests that run against
// the reflector simulator: made as start-up makes them (configuration, core,
// station, window on screen, sound output) and taken down in shutdown's
// order. The test connects the link itself, after whatever it sets first.
#pragma once
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "core/app_tx.h"
#include "shell/station.h"
#include "ui/main_window.h"

#include <QString>
#include <QTest>

#include <gtest/gtest.h>
#include <string>

// Reads `conf` into `cfg` and makes the core, its station and the window,
// shown and exposed, with the sound output opened. Failures are fatal test
// failures (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void openLiveWindow(const std::string &conf, rlv_config &cfg, rlv_app *&core,
                           Station *&station, MainWindow *&window) {
    config_defaults(&cfg);
    ASSERT_EQ(config_load(&cfg, conf.c_str()), 0);
    core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    station = new Station(core);
    window = new MainWindow(station);
    window->setConfigPath(QString::fromStdString(conf));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    audio_open_output(core);
}

// Stops the core's thread and transmitter, closes the link and the sound,
// then frees the window, the core and the station.
inline void closeLiveWindow(rlv_app *&core, Station *&station, MainWindow *&window) {
    if (core) {
        station->stopThread();
        if (core->transmitting.load()) app_tx_stop(core, "shutting down");
        app_link_free(core);
        audio_close_input(core);
        audio_close_output(core);
        station->shutdown();
    }
    delete window;
    window = nullptr;
    if (core) app_free(core);
    core = nullptr;
    delete station;
    station = nullptr;
}
