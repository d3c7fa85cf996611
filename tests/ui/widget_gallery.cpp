// Renders the sidebar and the activity panel side by side, filled from a
// real core with a few talkers and overs, into a PNG: for looking at the
// widgets under different themes. Not a test; run by hand:
//   RLV_OMARCHY_THEME_DIR=... QT_QPA_PLATFORM=offscreen ui_widget_gallery out.png
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "shell/station.h"
#include "talkgroups/tg_state.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/activity_panel.h"
#include "ui/level_meter.h"
#include "ui/sidebar.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>

#include <cstdio>

// Fills the talkgroup state by calling its functions directly, so the pictures need no login and
// no sound, then grabs two windows: one with traffic, one from an untouched core. An optional
// second argument sets the talkgroup order. Returns 2 without an output name, 1 when a core can't
// be created or an image can't be saved.
int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    OmarchyTheme::instance()->apply();

    // Set before the core exists. Each clock_advance below adds milliseconds, so hours of traffic
    // pass at once and the ages don't depend on when the program runs.
    clock_set_fake(50000000);
    rlv_config cfg;
    config_defaults(&cfg);
    snprintf(cfg.callsign, sizeof cfg.callsign, "SM0OWN");
    cfg.switchable.count =
        config_parse_tg_list("91, 262++, 2600+, 9, 240, 23225", cfg.switchable.entries);
    cfg.monitored.count = config_parse_tg_list("91+++, 9", cfg.monitored.entries);
    if (argc > 2) snprintf(cfg.tg_order, sizeof cfg.tg_order, "%s", argv[2]);
    rlv_app *core = app_new(&cfg);
    if (!core) return 1;
    rlv_tgstate *st = &core->tg;
    tg_set_lock(st, 1);
    tg_select(st, 262);
    // Moving the clock between start and stop gives an over its length and age. At the grab TG
    // 240's three-hour over ended 641 s ago, TG 2600's 599 s and TG 91's 504 s; TG 262 and TG 9
    // get no stop, so they are still talking after 84 s and 64 s.
    tg_talker_start(st, 240, "G4XYZ");
    clock_advance(3 * 3600 * 1000);
    tg_talker_stop(st, 240, "G4XYZ");
    tg_talker_start(st, 2600, "OH2XYZ");
    clock_advance(42000);
    tg_talker_stop(st, 2600, "OH2XYZ");
    tg_talker_start(st, 91, "SM0XYZ-7");
    clock_advance(95000);
    tg_talker_stop(st, 91, "SM0XYZ-7");
    clock_advance(7 * 60000);
    tg_talker_start(st, 262, "DL1ABC");
    clock_advance(20000);
    tg_talker_start(st, 9, "DB0XYZ-L");
    clock_advance(64000);
    // One muted talkgroup without traffic, and one with an over behind it.
    tg_toggle_mute(st, 23225);
    tg_toggle_mute(st, 240);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Relvane"));
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *sidebar = new Sidebar(nullptr, &window);
    sidebar->setFixedWidth(scaledPx(230));
    auto *rule = new QFrame(&window);
    rule->setFrameShape(QFrame::NoFrame);
    setRole(rule, QStringLiteral("vrule"));
    auto *panel = new ActivityPanel(&window);
    row->addWidget(sidebar);
    row->addWidget(rule);
    row->addWidget(panel, 1);
    window.resize(scaledPx(640), scaledPx(520));
    window.show();

    const int64_t now = rlv_now_ms();
    // The view of the station, shown as if logged in.
    StationView view;
    {
        // The view is copied out and the station destroyed at the closing brace, before app_free
        // takes away the core it was built on.
        Station station(core);
        view = station.view();
    }
    view.link = LinkState::Connected;
    sidebar->showView(view, kAllViewParts, now);
    panel->showView(view, kAllViewParts, now);
    sidebar->stepMeters(0.0f, 0.9f);
    sidebar->stepMeters(0.0f, 0.0f);
    sidebar->stepMeters(0.0f, 0.0f);
    // app.exec() is not run here, so pending layout and paint events are handled by hand before
    // the grab.
    QApplication::processEvents();
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = window.grab().save(out);

    // The same window before logging in, with nothing heard yet.
    rlv_app *fresh = app_new(&cfg);
    if (!fresh) return 1;
    QWidget empty;
    auto *emptyRow = new QHBoxLayout(&empty);
    emptyRow->setContentsMargins(0, 0, 0, 0);
    emptyRow->setSpacing(0);
    auto *emptySidebar = new Sidebar(nullptr, &empty);
    emptySidebar->setFixedWidth(scaledPx(230));
    auto *emptyPanel = new ActivityPanel(&empty);
    emptyRow->addWidget(emptySidebar);
    emptyRow->addWidget(emptyPanel, 1);
    empty.resize(scaledPx(640), scaledPx(400));
    empty.show();
    StationView freshView;
    {
        Station station(fresh);
        freshView = station.view();
    }
    emptySidebar->showView(freshView, kAllViewParts, rlv_now_ms());
    emptyPanel->showView(freshView, kAllViewParts, rlv_now_ms());
    QApplication::processEvents();
    QString emptyOut = out;
    emptyOut.replace(QStringLiteral(".png"), QStringLiteral("-empty.png"));
    // The save stands before && so that the second image is written even when the first one
    // failed.
    ok = empty.grab().save(emptyOut) && ok;
    app_free(fresh);
    app_free(core);
    return ok ? 0 : 1;
}
