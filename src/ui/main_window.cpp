// MainWindow: construction, the widget tree, following the station's view
// and the clocks. The actions,
// keyboard push-to-talk, the configuration file and closing are in
// main_window_actions.cpp.
#include "ui/main_window.h"

#include "prefs/audio_check_dialog.h"
#include "shell/gui_log.h"
#include "shell/station.h"
#include "shell/user_settings.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/activity_panel.h"
#include "ui/announcer.h"
#include "ui/banner.h"
#include "ui/connection_bar.h"
#include "ui/enroll_banner.h"
#include "ui/fitting_label.h"
#include "ui/level_meter.h"
#include "ui/notice_text.h"
#include "ui/on_air.h"
#include "ui/short_drop.h"
#include "ui/sidebar.h"
#include "ui/tray_icon.h"
#include "ui/wake_notifier.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

QFrame *makeRule(QWidget *parent, bool vertical) {
    auto *rule = new QFrame(parent);
    rule->setFrameShape(QFrame::NoFrame);
    setRole(rule, vertical ? QStringLiteral("vrule") : QStringLiteral("rule"));
    return rule;
}

// A glyph button as wide as its glyph plus the style's side padding, and at
// least square: QToolButton reserves two spaces around any text, which
// leaves a lone glyph adrift in a wide box.
class GlyphButton : public QToolButton {
  public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override {
        const QSize base = QToolButton::sizeHint();
        const int width = fontMetrics().horizontalAdvance(text()) + 2 * scaledPx(8);
        return QSize(std::max(width, base.height()), base.height());
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QString glyph(char32_t code) {
    return QString::fromUcs4(&code, 1);
}

} // namespace

MainWindow::MainWindow(Station *station_, QWidget *parent)
    : QMainWindow(parent), station(station_ ? station_ : new Station(nullptr, this)) {
    // 1: title and widgets.
    setWindowTitle(tr("Relvane"));
    buildWidgets();
    updatePttButton(false);

    // 2-3: actions and the "More" menu; the talkgroup keys; the keys that
    // work wherever the focus is in the window.
    createActions();
    buildMoreMenu();
    createTalkgroupKeys();
    qApp->installEventFilter(this);
    connect(sidebar, &Sidebar::orderChanged, this, &MainWindow::updateTabOrder);
    connect(activityPanel, &ActivityPanel::rowsChanged, this, &MainWindow::updateTabOrder);
    updateTabOrder();
    // Until the preferences dialog takes over, a missing call sign or e-mail
    // address is fixed in the configuration file.
    enrollBanner->setSettingsAction(editConfigAction);

    // 4-5: the global push-to-talk key (main_window_ptt.cpp).
    setUpPtt();

    // 6: the tray icon.
    tray = new TrayIcon(station, this);
    connect(tray, &TrayIcon::showWindowRequested, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    connect(tray, &TrayIcon::quitRequested, this, &MainWindow::quitProgram);

    // 6a: a desktop notification when a talkgroup wakes up while the window
    // is out of sight.
    new WakeNotifier(
        station, [this] { return onScreen(); }, this);

    // 7: without a tray icon, closing the window ends the program.
    QApplication::setQuitOnLastWindowClosed(!tray->hasTray());

    // 8: geometry.
    QSettings settings;
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(scaledPx(860), scaledPx(580));

    // 9: the station's changes and its one-second beat, and the meter tick;
    // the window follows them only while it is on screen.
    connect(station, &Station::secondPassed, this, [this] {
        if (shownOnScreen) tickClock();
    });
    meterTimer = new QTimer(this);
    meterTimer->setInterval(Sidebar::kMeterTickMs);
    meterTimer->setTimerType(Qt::PreciseTimer);
    connect(meterTimer, &QTimer::timeout, this, &MainWindow::tickMeters);
    // While sound plays the core passes every 20 to 40 ms: the meters step
    // on those passes (every other one at 20 ms), and their own tick fires
    // only when none came in time.
    connect(station, &Station::passed, this, [this] {
        if (meterTimer->isActive() &&
            (!meterStepped.isValid() || meterStepped.elapsed() >= Station::kPassBeatGapMs - 5))
            tickMeters();
    });
    logTimer = new QTimer(this);
    logTimer->setSingleShot(true);
    logTimer->setInterval(100);
    connect(logTimer, &QTimer::timeout, this, &MainWindow::refreshLog);
    connect(
        gui_log_notifier(), &GuiLogNotifier::linesAdded, this,
        [this] {
            if (shownOnScreen && logView->isVisible() && !logTimer->isActive()) logTimer->start();
        },
        Qt::QueuedConnection);
    connect(station, &Station::changed, this, &MainWindow::onStationChanged);
    pending = kAllViewParts;
    updatePttHint();
    // The keyboard starts at push-to-talk (Space works anywhere but in a
    // text field; Tab walks from the top from there).
    pttButton->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    setUserSetting(QStringLiteral("window/geometry"), saveGeometry());
}

QToolButton *MainWindow::makeIconButton(const QString &glyphText, const QString &tooltip,
                                        QWidget *parent) {
    auto *button = new GlyphButton(parent);
    setRole(button, QStringLiteral("icon"));
    button->setText(glyphText);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

void MainWindow::buildWidgets() {
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1: the connection bar with the window's glyph buttons at its end.
    connectionBar = new ConnectionBar(station, central);
    logButton = makeIconButton(glyph(0xF120), tr("Log  (Ctrl+L)"), connectionBar);
    logButton->setCheckable(true);
    logButton->setObjectName(QStringLiteral("logButton"));
    logButton->setAccessibleName(tr("Log"));
    logButton->setAccessibleDescription(tr("Shows or hides the log pane"));
    prefsButton = makeIconButton(glyph(0xF013), tr("Preferences  (Ctrl+,)"), connectionBar);
    prefsButton->setObjectName(QStringLiteral("prefsButton"));
    prefsButton->setAccessibleName(tr("Preferences"));
    prefsButton->setAccessibleDescription(tr("Opens the preferences"));
    connect(prefsButton, &QToolButton::clicked, this, &MainWindow::onPreferences);
    moreButton = makeIconButton(glyph(0xF0C9), tr("More"), connectionBar);
    moreButton->setPopupMode(QToolButton::InstantPopup);
    moreButton->setObjectName(QStringLiteral("moreButton"));
    moreButton->setAccessibleName(tr("More"));
    moreButton->setAccessibleDescription(tr("Opens the menu of further actions"));
    connectionBar->row()->addWidget(logButton);
    connectionBar->row()->addWidget(prefsButton);
    connectionBar->row()->addWidget(moreButton);
    column->addWidget(connectionBar);

    // 2: a rule.
    column->addWidget(makeRule(central, false));

    // 3-4: the notice, error and restart bars.
    noticeBanner = makeBanner(QStringLiteral("warn"), central);
    noticeBanner->setObjectName(QStringLiteral("noticeBanner"));
    noticeBanner->setFocusPolicy(Qt::TabFocus);
    errorBanner = makeBanner(QStringLiteral("error"), central);
    errorBanner->setObjectName(QStringLiteral("errorBanner"));
    errorBanner->setFocusPolicy(Qt::TabFocus);
    restartBanner = new RestartBanner(central);
    restartBanner->setObjectName(QStringLiteral("restartBanner"));
    connect(restartBanner, &RestartBanner::restartClicked, this, &MainWindow::onRestartRequested);
    column->addWidget(noticeBanner);
    createQsyControls(central);
    column->addWidget(qsyOfferBar);
    column->addWidget(errorBanner);
    column->addWidget(restartBanner);

    // 4a: getting a certificate when the link has none; the certificate's
    // state goes into the connection bar's tooltip.
    enrollBanner = new EnrollBanner(station, central);
    column->addWidget(enrollBanner);
    connect(enrollBanner->job(), &EnrollJob::phaseChanged, this, [this](EnrollJob::Phase phase) {
        const bool waiting =
            phase == EnrollJob::Phase::Asking || phase == EnrollJob::Phase::Waiting;
        connectionBar->setEnrollText(waiting ? enrollBanner->job()->phaseText() : QString());
    });

    // 5: the splitter: body (sidebar, rule, activity) above the log pane.
    splitter = new QSplitter(Qt::Vertical, central);
    splitter->setChildrenCollapsible(false);
    auto *body = new QWidget(splitter);
    auto *bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    sidebar = new Sidebar(station, body);
    sidebar->setFixedWidth(scaledPx(230));
    connect(OmarchyTheme::instance(), &OmarchyTheme::changed, sidebar,
            [this]() { sidebar->setFixedWidth(scaledPx(230)); });
    connect(OmarchyTheme::instance(), &OmarchyTheme::aboutToApply, station, &Station::passNow);
    activityPanel = new ActivityPanel(body);
    connect(activityPanel, &ActivityPanel::talkgroupChosen, station, &Station::select);
    connect(activityPanel, &ActivityPanel::replayRequested, station,
            [this](const QString &call) { station->replayOver(call); });
    connect(activityPanel, &ActivityPanel::saveRequested, this, &MainWindow::saveOver);
    bodyRow->addWidget(sidebar);
    bodyRow->addWidget(makeRule(body, true));
    bodyRow->addWidget(activityPanel, 1);

    logView = new QPlainTextEdit(splitter);
    logView->setObjectName(QStringLiteral("logView"));
    setRole(logView, QStringLiteral("log"));
    logView->setReadOnly(true);
    logView->setMaximumBlockCount(2000);
    logView->setFrameShape(QFrame::NoFrame);
    logView->setAccessibleName(tr("Log"));
    logView->setTabChangesFocus(true);
    logView->hide();
    splitter->addWidget(body);
    splitter->addWidget(logView);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    const QByteArray state = QSettings().value(QStringLiteral("window/splitter")).toByteArray();
    if (!state.isEmpty()) splitter->restoreState(state);
    connect(splitter, &QSplitter::splitterMoved, this,
            [this]() { setUserSetting(QStringLiteral("window/splitter"), splitter->saveState()); });
    column->addWidget(splitter, 1);

    // 6: a rule.
    column->addWidget(makeRule(central, false));

    // 7: the push-to-talk area.
    auto *pttArea = new QVBoxLayout;
    pttArea->setContentsMargins(scaledPx(12), scaledPx(10), scaledPx(12), scaledPx(8));
    pttArea->setSpacing(scaledPx(6));
    onAirPanel = new OnAirPanel(central);
    pttArea->addWidget(onAirPanel);
    announcer = new Announcer(central);
    connect(onAirPanel, &OnAirPanel::announce, announcer, &Announcer::announce);
    connect(station, &Station::transmitRefused, this, [this](const TxRefusal &why) {
        // Shown at once, also while the window is off screen: it is the
        // answer to the user's own key.
        onAirPanel->showView(station->view(), {}, Station::now());
        onAirPanel->showRefusal(why, Station::now());
    });
    pttButton = new QPushButton(tr("PUSH TO TALK"), central);
    pttButton->setObjectName(QStringLiteral("pttButton"));
    setRole(pttButton, QStringLiteral("ptt"));
    pttButton->setFocusPolicy(Qt::TabFocus);
    pttButton->setCursor(Qt::PointingHandCursor);
    pttButton->setToolTip(tr("Hold to transmit. Space toggles, Escape stops."));
    pttButton->setAccessibleName(tr("Push to talk"));
    connect(pttButton, &QPushButton::pressed, this, &MainWindow::onPttPressed);
    connect(pttButton, &QPushButton::released, this, &MainWindow::onPttReleased);
    pttArea->addWidget(pttButton);
    // The hints under the button: a low window leaves them out.
    auto *hintRow = new QWidget(central);
    auto *hints = new QHBoxLayout(hintRow);
    hints->setContentsMargins(0, 0, 0, 0);
    hints->setSpacing(scaledPx(8));
    // One line each: a narrow window shows the shorter forms.
    pttHint = new FittingLabel(hintRow);
    pttHint->setObjectName(QStringLiteral("pttHint"));
    pttHint->setForms(
        {tr("hold the button to talk · Space on/off · Esc off"), tr("Space on/off · Esc off")});
    setRole(pttHint, QStringLiteral("hint"));
    globalKeyHint = new FittingLabel(hintRow);
    globalKeyHint->setObjectName(QStringLiteral("globalKeyHint"));
    globalKeyHint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setRole(globalKeyHint, QStringLiteral("hint"));
    hints->addWidget(pttHint, 1);
    hints->addWidget(globalKeyHint, 0);
    pttArea->addWidget(new ShortDrop(hintRow, central));
    column->addLayout(pttArea);

    setCentralWidget(central);
}

void MainWindow::updateTabOrder() {
    QList<QWidget *> chain{connectionBar->connectControl(),
                           connectionBar->stationsControl(),
                           logButton,
                           prefsButton,
                           moreButton,
                           noticeBanner};
    for (QWidget *bar :
         {static_cast<QWidget *>(qsyOfferBar), static_cast<QWidget *>(errorBanner),
          static_cast<QWidget *>(restartBanner), static_cast<QWidget *>(enrollBanner)}) {
        if (bar == errorBanner) {
            chain << bar;
            continue;
        }
        for (QWidget *w : bar->findChildren<QWidget *>())
            if (w->focusPolicy() & Qt::TabFocus) chain << w;
    }
    chain << sidebar->tabChain() << activityPanel->tabChain() << logView << pttButton;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

// ---- following the station ----

bool MainWindow::onScreen() const {
    const QWindow *handle = windowHandle();
    return isVisible() && !isMinimized() && handle && handle->isExposed();
}

bool MainWindow::clockRunning() const {
    return shownOnScreen && station->hasCore();
}

void MainWindow::onStationChanged(ViewParts parts) {
    // Off screen nothing is touched: what changed is shown on return.
    if (!shownOnScreen) {
        pending |= parts;
        return;
    }
    showView(parts);
}

void MainWindow::showView(ViewParts parts) {
    const StationView &view = station->view();
    const int64_t now = Station::now();
    connectionBar->showView(view, parts);
    sidebar->showView(view, parts, now);
    activityPanel->showView(view, parts, now);
    onAirPanel->showView(view, parts, now);
    if (parts & (ViewPart::Transmit | ViewPart::Talkers | ViewPart::Selection)) updateTitle(view);
    if (parts & ViewPart::Link) announceLink(view);
    if (parts & ViewPart::Notice) showNotice(view.notice);
    if (parts & ViewPart::Transmit) updatePttButton(view.transmitting);
    if (parts & (ViewPart::Selection | ViewPart::QsyOffer)) updateQsy(view);
    // A check that ran from the control FIFO shows its result here; one
    // started in the dialog is followed there.
    if ((parts & ViewPart::Audio) && view.audioChecks != audioChecksSeen) {
        audioChecksSeen = view.audioChecks;
        if (!audioCheckDialog) openAudioCheck(false);
    }
    wakeMeters();
}

void MainWindow::followScreen() {
    const bool on = onScreen();
    if (on == shownOnScreen) return;
    shownOnScreen = on;
    if (!on) {
        stopMeters();
        logTimer->stop();
        return;
    }
    // Back on screen: the figures of this second, then what was missed.
    station->refresh();
    const ViewParts missed = pending;
    pending = {};
    showView(missed);
    if (logView->isVisible()) refreshLog();
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (QWindow *handle = windowHandle()) {
        // Exposure tells an unmapped or covered-up window from a shown one.
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
    followScreen();
}

void MainWindow::hideEvent(QHideEvent *event) {
    QMainWindow::hideEvent(event);
    followScreen();
}

void MainWindow::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) followScreen();
}

void MainWindow::tickClock() {
    // The per-second figures (rates) came with the station's view just
    // before this beat; ages and the move hint are measured against the clock.
    const int64_t now = Station::now();
    sidebar->showTimes(now);
    activityPanel->showTimes(now);
    onAirPanel->showTimes(now);
    wakeMeters();
}

bool MainWindow::metersAtRest() const {
    return sidebar->heldMic == 0.0f && sidebar->heldSpeaker == 0.0f &&
           sidebar->micMeter->atRest() && sidebar->speakerMeter->atRest();
}

void MainWindow::wakeMeters() {
    if (meterTimer->isActive() || !shownOnScreen || !station->hasCore()) return;
    if (station->audioMoving() || !station->view().talkers.isEmpty() || !metersAtRest()) {
        meterStepped.invalidate(); // the first step counts as one tick
        station->setPassBeatWanted(true);
        meterTimer->start();
    }
}

void MainWindow::stopMeters() {
    meterTimer->stop();
    station->setPassBeatWanted(false);
}

void MainWindow::tickMeters() {
    if (!shownOnScreen || !station->hasCore()) {
        stopMeters();
        return;
    }
    // The decay follows the time since the last step: a pass may come a
    // little later than the tick would have.
    int ms = Sidebar::kMeterTickMs;
    if (meterStepped.isValid()) ms = (int)qMin<qint64>(meterStepped.elapsed(), 1000);
    meterStepped.start();
    const bool rest = sidebar->stepMeters(station->micLevel(), station->speakerLevel(), ms);
    // Both meters at rest and nothing playing, due or transmitting: sleep
    // until the station reports a talker or audio again.
    if (rest && !station->audioMoving() && station->view().talkers.isEmpty())
        stopMeters();
    else
        meterTimer->start(); // the next tick a whole period from this step
}

void MainWindow::updateTitle(const StationView &view) {
    const QString summary = onAirSummary(view);
    const QString title = summary.isEmpty() ? tr("Relvane") : tr("%1 — Relvane").arg(summary);
    if (windowTitle() != title) setWindowTitle(title);
}

void MainWindow::announceLink(const StationView &view) {
    QString text = linkStateWord(view.link);
    if (view.link == LinkState::Connected)
        text = tr("Connected to %1").arg(view.host);
    else if (!view.linkText.isEmpty())
        text = tr("%1: %2").arg(text, view.linkText);
    if (text != linkAnnounced) {
        linkAnnounced = text;
        announcer->announce(text);
    }
}

void MainWindow::showNotice(const NoticeView &notice) {
    const QString text = noticeText(notice);
    if (!text.isEmpty()) {
        if (noticeBanner->text() != text) {
            noticeBanner->setText(text);
            announcer->announce(text);
        }
        if (noticeBanner->isHidden()) noticeBanner->show();
    } else if (!noticeBanner->isHidden()) {
        noticeBanner->hide();
    }
}

void MainWindow::updatePttButton(bool tx) {
    setStateFlag(pttButton, "tx", tx);
    pttButton->setText(tx ? tr("TRANSMITTING") : tr("PUSH TO TALK"));
    pttButton->setAccessibleDescription(tx ? tr("Transmitting") : tr("Not transmitting"));
}

void MainWindow::refreshLog() {
    const quint64 generation = gui_log_generation();
    if (generation == logGenerationSeen) return;
    logGenerationSeen = generation;
    QScrollBar *bar = logView->verticalScrollBar();
    const int value = bar->value();
    const bool follow = value >= bar->maximum() - 4;
    const QList<GuiLogEntry> lines = gui_log_snapshot(500);
    // Lines that fell off the front since the last rebuild: a view scrolled
    // up moves back by as many so it keeps showing the same lines.
    const quint64 first = generation >= (quint64)lines.size() ? generation - lines.size() : 0;
    const int dropped =
        first > logFirstLine ? (int)std::min<quint64>(first - logFirstLine, 500) : 0;
    logFirstLine = first;
    QStringList text;
    text.reserve(lines.size());
    for (const GuiLogEntry &e : lines)
        text << e.line;
    logView->setPlainText(text.join(QLatin1Char('\n')));
    if (follow)
        bar->setValue(bar->maximum());
    else
        bar->setValue(std::max(0, value - dropped));
}
