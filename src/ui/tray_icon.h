// TrayIcon: the system tray icon that keeps Relvane reachable while its
// window is hidden. The badge shows the link and transmit state, the tooltip
// names the station, and the menu shows the window, transmits, connects or
// disconnects, and quits. Without a system tray on the desktop the object
// holds no icon and does nothing.
#pragma once
#include "shell/station_view.h"

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class Station;

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    // Follows `station`'s view (also while the window is hidden); `station`
    // may be null or without a core, and the icon then stays plain.
    explicit TrayIcon(Station *station, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop gave us a tray icon.
    bool hasTray() const { return trayIcon != nullptr; }
    QSystemTrayIcon *systemTrayIcon() const { return trayIcon; }
    QMenu *contextMenu() const { return menu; }
    QAction *transmitAction() const { return transmitAct; }
    QAction *connectionAction() const { return connectAct; }

    // The window's close handler: with a tray and unless the program is
    // quitting, hides `window` instead of closing it and, the first time
    // ever (per settings), tells the user through the tray that Relvane keeps
    // running. Returns true when the window was hidden and the close must be
    // ignored.
    bool closeToTray(QWidget *window, bool quitting);

  public slots:
    // Badge, check mark, menu text and tooltip from the station's view.
    void refresh();

  signals:
    void showWindowRequested();
    void quitRequested();

  private:
    void onTransmit();
    void onConnection();
    void onThemeChanged();

    Station *station = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *menu = nullptr;
    QAction *connectAct = nullptr;
    QAction *transmitAct = nullptr;
    bool connectedShown = false;
    bool txShown = false;
    bool shownValid = false;
    QString tooltip;
};
