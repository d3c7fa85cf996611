/*
 * Builds the tray icon with its menu and keeps both in step with the station's view. Menu clicks
 * go to the station or out as signals; the station's change signal leads back to `refresh`, which
 * copies the view into the icon, the check mark, the menu text and the tooltip. The last shown
 * icon state and tooltip are remembered, so that unchanged ones are not set again. Without a tray
 * the pointers stay null, which the methods test before they touch the icon.
 */
#include "ui/tray_icon.h"

#include "shell/station.h"
#include "shell/user_settings.h"
#include "theme/omarchy_theme.h"
#include "ui/app_icon.h"
#include "ui/on_air.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QWidget>

TrayIcon::TrayIcon(Station *station_, QObject *parent) : QObject(parent), station(station_) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;

    trayIcon = new QSystemTrayIcon(this);
    // The menu has no parent, since a QMenu accepts only a widget as one, and `setContextMenu`
    // does not take ownership. The destructor therefore deletes it.
    menu = new QMenu();
    QAction *show = menu->addAction(tr("Show Relvane"));
    connect(show, &QAction::triggered, this, &TrayIcon::showWindowRequested);
    menu->addSeparator();
    transmitAct = menu->addAction(tr("Transmit"));
    transmitAct->setCheckable(true);
    // `triggered` fires on user action but not on `setChecked`, so `refresh` can correct the mark
    // without toggling the transmitter again.
    connect(transmitAct, &QAction::triggered, this, &TrayIcon::onTransmit);
    connectAct = menu->addAction(tr("Disconnect"));
    connect(connectAct, &QAction::triggered, this, &TrayIcon::onConnection);
    menu->addSeparator();
    QAction *quit = menu->addAction(tr("Quit"));
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);

    trayIcon->setContextMenu(menu);
    trayIcon->setIcon(makeAppIcon(false, false));
    trayIcon->setToolTip(tr("Relvane"));
    // A single or double click asks for the window; other reasons, such as the context click that
    // opens the menu, are ignored.
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit showWindowRequested();
            });
    connect(OmarchyTheme::instance(), &OmarchyTheme::changed, this, &TrayIcon::onThemeChanged);
    // Plain until the station reports its first change. The figures that
    // change every second while an over plays are not shown here.
    if (station)
        connect(station, &Station::changed, this, [this](ViewParts parts) {
            if (parts & (ViewPart::Link | ViewPart::Session | ViewPart::Selection |
                         ViewPart::Transmit | ViewPart::Talkers))
                refresh();
        });
    trayIcon->show();
}

TrayIcon::~TrayIcon() {
    delete menu;
}

void TrayIcon::onThemeChanged() {
    // Forgetting the shown state makes `refresh` draw the icon again in the new theme, even though
    // link and transmit state are the same.
    shownValid = false;
    refresh();
    // `refresh` returns early without a core, so the plain icon has to be redrawn here.
    if ((!station || !station->hasCore()) && trayIcon) trayIcon->setIcon(makeAppIcon(false, false));
}

void TrayIcon::refresh() {
    if (!trayIcon || !station || !station->hasCore()) return;
    const StationView &view = station->view();
    const bool connected = view.link == LinkState::Connected;
    const bool tx = view.transmitting;

    if (!shownValid || connected != connectedShown || tx != txShown) {
        connectedShown = connected;
        txShown = tx;
        shownValid = true;
        trayIcon->setIcon(makeAppIcon(connected, tx));
    }
    // Triggering the checkable action flips its mark before the core has
    // answered; a refused start must not leave it checked.
    if (transmitAct->isChecked() != tx) transmitAct->setChecked(tx);

    // Every state except Idle offers "Disconnect", not just Connected.
    connectAct->setText(view.link == LinkState::Idle ? tr("Connect") : tr("Disconnect"));

    const QString word = linkStateWord(view.link);
    QString line = word;
    if (connected)
        line = view.selected ? tr("%1  ·  TG %2").arg(word).arg(view.selected)
                             : tr("%1  ·  monitoring").arg(word);
    // What is on the air comes first ("TX · TG 91", "DL1SIM · TG 91"): a
    // tray that shows one line shows that.
    const QString onAir = onAirSummary(view);
    // The two-argument `arg` fills both places in one pass, so a percent sign in the call sign is
    // not taken for a placeholder.
    QString text = tr("Relvane — %1\n%2").arg(view.callsign, line);
    if (!onAir.isEmpty()) text = onAir + QLatin1Char('\n') + text;
    if (text != tooltip) {
        tooltip = text;
        trayIcon->setToolTip(text);
    }
}

// The click has already flipped the check mark. The refresh sets it back to the view's transmit
// state at once, without waiting for a change signal.
void TrayIcon::onTransmit() {
    if (station) station->toggleTransmit();
    refresh();
}

void TrayIcon::onConnection() {
    if (station) station->toggleConnection();
}

// False tells the caller to let the close go ahead. The message texts are looked up in the
// "MainWindow" translation context, so moving them to `tr` here would lose their translations.
bool TrayIcon::closeToTray(QWidget *window, bool quitting) {
    if (quitting || !trayIcon) return false;
    window->hide();
    QSettings settings;
    if (!settings.value(QStringLiteral("window/toldAboutTray"), false).toBool()) {
        // Stored before the message is shown, so later closes skip this block.
        setUserSetting(QStringLiteral("window/toldAboutTray"), true);
        if (QSystemTrayIcon::supportsMessages())
            trayIcon->showMessage(
                QCoreApplication::translate("MainWindow", "Relvane is still running"),
                QCoreApplication::translate(
                    "MainWindow", "The window is closed but Relvane keeps receiving, and the "
                                  "push-to-talk shortcut keeps working. Quit from the tray icon."),
                QSystemTrayIcon::Information, 6000);
    }
    return true;
}
