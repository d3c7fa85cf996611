// WakeNotifier: a desktop notification when a talkgroup wakes up while the
// window is out of sight.
//
// The rule of when (shell/wake_watch.h) is fed the station's talker table;
// each wake-up it reports goes to the desktop's notification service
// (org.freedesktop.Notifications on the session bus) with the call sign and
// the talkgroup, and, when the over's audio reaches Relvane (the talkgroup
// is the selected one), a "Listen again" action that plays that over again.
// The quiet time is the user's setting (storedWakeQuietSeconds). Without a
// notification service nothing is shown and the reason is logged once.
#pragma once
#include "shell/station_view.h"
#include "shell/wake_watch.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class NotificationsProxy;
class QDBusPendingCallWatcher;
class Station;

class WakeNotifier : public QObject {
    Q_OBJECT
  public:
    // `windowShown` tells whether the window is on screen now.
    WakeNotifier(Station *station, std::function<bool()> windowShown, QObject *parent = nullptr);
    ~WakeNotifier() override;

    // The texts of a notification about `wake`.
    static QString summaryText(const WakeWatch::Wake &wake);
    static QString bodyText(const WakeWatch::Wake &wake);

  signals:
    // The service took a notification (its id), or answered with an error.
    void notified(uint id);
    void notifyFailed(const QString &why);

  private:
    void onStationChanged(ViewParts parts);
    void tell(const WakeWatch::Wake &wake, bool canReplay);
    void onNotifyDone(QDBusPendingCallWatcher *call, const WakeWatch::Talker &talker,
                      bool canReplay);
    void onActionInvoked(uint id, const QString &key);
    void onClosed(uint id, uint reason);

    Station *station_;
    std::function<bool()> windowShown_;
    WakeWatch watch_;
    NotificationsProxy *proxy_ = nullptr;
    // Notifications shown with "Listen again": the over each one is about.
    QHash<uint, WakeWatch::Talker> replayable_;
    bool absenceLogged_ = false;
};
