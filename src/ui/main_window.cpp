// MainWindow: construction, the widget tree and the two ticks. The actions,
// keyboard push-to-talk, the configuration file and closing are in
// main_window_actions.cpp.
#include "ui/main_window.h"

#include "base/clock.h"
#include "core/app.h"
#include "shell/gui_log.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/activity_panel.h"
#include "ui/banner.h"
#include "ui/connection_bar.h"
#include "ui/enroll_banner.h"
#include "ui/level_meter.h"
#include "ui/sidebar.h"
#include "ui/tray_icon.h"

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

MainWindow::MainWindow(rlv_app *core_, QWidget *parent) : QMainWindow(parent), core(core_) {
    // 1: title and widgets.
    setWindowTitle(tr("Relvane"));
    buildWidgets();
    updatePttButton();

    // 2-3: actions and the "More" menu.
    createActions();
    buildMoreMenu();
    // Until the preferences dialog takes over, a missing call sign or e-mail
    // address is fixed in the configuration file.
    enrollBanner->setSettingsAction(editConfigAction);

    // 4-5: the global push-to-talk key (main_window_ptt.cpp).
    setUpPtt();

    // 6: the tray icon.
    tray = new TrayIcon(core, this);
    connect(tray, &TrayIcon::showWindowRequested, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    connect(tray, &TrayIcon::quitRequested, this, &MainWindow::quitProgram);

    // 7: without a tray icon, closing the window ends the program.
    QApplication::setQuitOnLastWindowClosed(!tray->hasTray());

    // 8: geometry.
    QSettings settings;
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(scaledPx(860), scaledPx(580));

    // 9: the ticks.
    modelTimer = new QTimer(this);
    modelTimer->setInterval(100);
    connect(modelTimer, &QTimer::timeout, this, &MainWindow::tickModel);
    modelTimer->start();
    meterTimer = new QTimer(this);
    meterTimer->setInterval(33);
    meterTimer->setTimerType(Qt::PreciseTimer);
    connect(meterTimer, &QTimer::timeout, this, &MainWindow::tickMeters);
    updatePttHint();
    tickModel();
}

MainWindow::~MainWindow() {
    QSettings().setValue(QStringLiteral("window/geometry"), saveGeometry());
}

QToolButton *MainWindow::makeIconButton(const QString &glyphText, const QString &tooltip,
                                        QWidget *parent) {
    auto *button = new GlyphButton(parent);
    setRole(button, QStringLiteral("icon"));
    button->setText(glyphText);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void MainWindow::buildWidgets() {
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1: the connection bar with the window's glyph buttons at its end.
    connectionBar = new ConnectionBar(core, central);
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
    noticeBanner->installEventFilter(this);
    errorBanner = makeBanner(QStringLiteral("error"), central);
    errorBanner->setObjectName(QStringLiteral("errorBanner"));
    errorBanner->installEventFilter(this);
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
    enrollBanner = new EnrollBanner(core, central);
    column->addWidget(enrollBanner);
    connectionBar->setCertificateText(enrollBanner->certificateText());
    connect(enrollBanner, &EnrollBanner::certificateTextChanged, connectionBar,
            &ConnectionBar::setCertificateText);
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
    sidebar = new Sidebar(core, body);
    sidebar->setFixedWidth(scaledPx(230));
    connect(OmarchyTheme::instance(), &OmarchyTheme::changed, sidebar,
            [this]() { sidebar->setFixedWidth(scaledPx(230)); });
    activityPanel = new ActivityPanel(core, body);
    connect(activityPanel, &ActivityPanel::talkgroupChosen, this, [this](quint32 tg) {
        if (core && tg != 0) tg_select(&core->tg, tg);
    });
    bodyRow->addWidget(sidebar);
    bodyRow->addWidget(makeRule(body, true));
    bodyRow->addWidget(activityPanel, 1);
    sidebar->rebuildTalkgroups();

    logView = new QPlainTextEdit(splitter);
    logView->setObjectName(QStringLiteral("logView"));
    setRole(logView, QStringLiteral("log"));
    logView->setReadOnly(true);
    logView->setMaximumBlockCount(2000);
    logView->setFrameShape(QFrame::NoFrame);
    logView->setAccessibleName(tr("Log"));
    logView->hide();
    splitter->addWidget(body);
    splitter->addWidget(logView);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    const QByteArray state = QSettings().value(QStringLiteral("window/splitter")).toByteArray();
    if (!state.isEmpty()) splitter->restoreState(state);
    connect(splitter, &QSplitter::splitterMoved, this, [this]() {
        QSettings().setValue(QStringLiteral("window/splitter"), splitter->saveState());
    });
    column->addWidget(splitter, 1);

    // 6: a rule.
    column->addWidget(makeRule(central, false));

    // 7: the push-to-talk area.
    auto *pttArea = new QVBoxLayout;
    pttArea->setContentsMargins(scaledPx(12), scaledPx(10), scaledPx(12), scaledPx(8));
    pttArea->setSpacing(scaledPx(6));
    pttButton = new QPushButton(tr("PUSH TO TALK"), central);
    pttButton->setObjectName(QStringLiteral("pttButton"));
    setRole(pttButton, QStringLiteral("ptt"));
    pttButton->setFocusPolicy(Qt::NoFocus);
    pttButton->setCursor(Qt::PointingHandCursor);
    pttButton->setToolTip(tr("Hold to transmit. Space toggles, Escape stops."));
    pttButton->setAccessibleName(tr("Push to talk"));
    connect(pttButton, &QPushButton::pressed, this, &MainWindow::onPttPressed);
    connect(pttButton, &QPushButton::released, this, &MainWindow::onPttReleased);
    pttArea->addWidget(pttButton);
    auto *hints = new QHBoxLayout;
    hints->setSpacing(scaledPx(8));
    pttHint = new QLabel(tr("hold to talk · space toggles · esc stops"), central);
    setRole(pttHint, QStringLiteral("hint"));
    globalKeyHint = new QLabel(central);
    globalKeyHint->setObjectName(QStringLiteral("globalKeyHint"));
    setRole(globalKeyHint, QStringLiteral("hint"));
    hints->addWidget(pttHint);
    hints->addStretch(1);
    hints->addWidget(globalKeyHint);
    pttArea->addLayout(hints);
    column->addLayout(pttArea);

    setCentralWidget(central);
}

// ---- the ticks ----

void MainWindow::tickModel() {
    const int64_t now = core ? rlv_now_ms() : 0;
    tray->refresh();
    connectionBar->refresh();
    enrollBanner->refresh();
    sidebar->refresh(now);
    if (activityPanel->core()) {
        activityPanel->refreshActive(now);
        activityPanel->refreshRecent(now);
    }
    onCoreChanged();
    updateQsy(now);
    updatePttButton();
    if (logView->isVisible()) refreshLog();
    wakeMeters();
}

bool MainWindow::audioMoving() const {
    if (!core) return false;
    if (core->transmitting.load()) return true;
    if (app_audio_active(core)) return true;
    return !core->output_muted && core->output_level.load() > 0.0f;
}

bool MainWindow::metersAtRest() const {
    return sidebar->heldMic == 0.0f && sidebar->heldSpeaker == 0.0f &&
           sidebar->micMeter->atRest() && sidebar->speakerMeter->atRest();
}

void MainWindow::wakeMeters() {
    if (!meterTimer->isActive() && core && (audioMoving() || !metersAtRest())) meterTimer->start();
}

void MainWindow::tickMeters() {
    if (!core) {
        meterTimer->stop();
        return;
    }
    const bool tx = core->transmitting.load() != 0;
    const float mic = tx ? core->input_level.load() : 0.0f;
    const float speaker = core->output_muted ? 0.0f : core->output_level.load();
    const bool rest = sidebar->stepMeters(mic, speaker);
    // Both meters at rest and nothing playing or transmitting: sleep until
    // the model tick sees audio again.
    if (rest && !audioMoving()) meterTimer->stop();
}

void MainWindow::onCoreChanged() {
    if (!core) return;
    if (core->notice[0]) {
        const QString text = QString::fromUtf8(core->notice);
        if (noticeBanner->text() != text) noticeBanner->setText(text);
        if (noticeBanner->isHidden()) noticeBanner->show();
    } else if (!noticeBanner->isHidden()) {
        noticeBanner->hide();
    }
}

void MainWindow::updatePttButton() {
    const bool tx = core && core->transmitting.load();
    if (txShownValid && tx == txShown) return;
    txShownValid = true;
    txShown = tx;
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
