#include "ui/tray_icon.h"

#include "core/app.h"
#include "core/app_tx.h"
#include "link/link.h"
#include "theme/omarchy_theme.h"
#include "ui/app_icon.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstring>

TrayIcon::TrayIcon(rlv_app *core_, QObject *parent) : QObject(parent), core(core_) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;

    trayIcon = new QSystemTrayIcon(this);
    menu = new QMenu();
    QAction *show = menu->addAction(tr("Show Relvane"));
    connect(show, &QAction::triggered, this, &TrayIcon::showWindowRequested);
    menu->addSeparator();
    transmitAct = menu->addAction(tr("Transmit"));
    transmitAct->setCheckable(true);
    connect(transmitAct, &QAction::triggered, this, &TrayIcon::onTransmit);
    connectAct = menu->addAction(tr("Disconnect"));
    connect(connectAct, &QAction::triggered, this, &TrayIcon::onConnection);
    menu->addSeparator();
    QAction *quit = menu->addAction(tr("Quit"));
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);

    trayIcon->setContextMenu(menu);
    trayIcon->setIcon(makeAppIcon(false, false));
    trayIcon->setToolTip(tr("Relvane"));
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit showWindowRequested();
            });
    connect(OmarchyTheme::instance(), &OmarchyTheme::changed, this, &TrayIcon::onThemeChanged);
    trayIcon->show();
}

TrayIcon::~TrayIcon() {
    delete menu;
}

void TrayIcon::onThemeChanged() {
    shownValid = false;
    refresh();
    if (!core && trayIcon) trayIcon->setIcon(makeAppIcon(false, false));
}

void TrayIcon::refresh() {
    if (!trayIcon || !core) return;
    const int state = app_link_state(core);
    const bool connected = state == LINK_CONNECTED;
    const bool tx = core->transmitting.load() != 0;

    if (!shownValid || connected != connectedShown || tx != txShown) {
        connectedShown = connected;
        txShown = tx;
        shownValid = true;
        trayIcon->setIcon(makeAppIcon(connected, tx));
    }
    // Triggering the checkable action flips its mark before the core has
    // answered; a refused start must not leave it checked.
    if (transmitAct->isChecked() != tx) transmitAct->setChecked(tx);

    connectAct->setText(state == LINK_IDLE ? tr("Connect") : tr("Disconnect"));

    const QString call =
        QString::fromUtf8(core->cfg->callsign, (int)strnlen(core->cfg->callsign, 32));
    // The state words are the connection bar's.
    QString word = QCoreApplication::translate("ConnectionBar", app_state_word(state));
    if (!word.isEmpty()) word[0] = word[0].toUpper();
    const uint32_t tg = connected ? app_selected_tg(core) : 0;
    QString line = word;
    if (connected)
        line = tg ? tr("%1  ·  TG %2").arg(word).arg(tg) : tr("%1  ·  monitoring").arg(word);
    QString text = tx ? tr("Relvane — %1\n%2\nTRANSMITTING").arg(call, line)
                      : tr("Relvane — %1\n%2").arg(call, line);
    if (text != tooltip) {
        tooltip = text;
        trayIcon->setToolTip(text);
    }
}

void TrayIcon::onTransmit() {
    if (!core) return;
    if (core->transmitting.load())
        app_tx_stop(core, nullptr);
    else
        app_tx_start(core);
}

void TrayIcon::onConnection() {
    if (!core || !core->link) return;
    // The connection bar's button does the same. An idle link has neither an
    // attempt nor a connection, so reconnecting now is a fresh start with the
    // stop and the retry count cleared.
    if (link_state(core->link) != LINK_IDLE)
        link_close(core->link, "disconnected by you");
    else
        link_reconnect_now(core->link);
}

bool TrayIcon::closeToTray(QWidget *window, bool quitting) {
    if (quitting || !trayIcon) return false;
    window->hide();
    QSettings settings;
    if (!settings.value(QStringLiteral("window/toldAboutTray"), false).toBool()) {
        settings.setValue(QStringLiteral("window/toldAboutTray"), true);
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
