/*
 * Watches the station's talkers and asks the desktop to show a notification for each wake-up that
 * the watch reports. A talker change is turned into the watch's own records, each resulting wake
 * goes out as an asynchronous D-Bus call, and the reply brings the notification id. For overs that
 * can be replayed, that id is stored with the talker, so that a later click on the action finds
 * the right over. The entry goes when the notification closes.
 */
#include "ui/wake_notifier.h"

#include "base/log.h"
#include "prefs/prefs_page_talkgroups.h"
#include "shell/station.h"
#include "ui/notifications_proxy.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>

namespace {

// Sent with the notification and compared again when an action comes back, so both uses must share
// this key.
const char kListenAction[] = "listen";
// Notifications remembered for their action, at most.
constexpr int kRememberedMax = 64;

} // namespace

WakeNotifier::WakeNotifier(Station *station, std::function<bool()> windowShown, QObject *parent)
    : QObject(parent), station_(station), windowShown_(std::move(windowShown)) {
    // Without a core nothing is connected and `proxy_` stays null; `tell` is then never reached,
    // as only the change signal leads to it.
    if (!station_->hasCore()) return;
    proxy_ = new NotificationsProxy(QStringLiteral("org.freedesktop.Notifications"),
                                    QStringLiteral("/org/freedesktop/Notifications"),
                                    QDBusConnection::sessionBus(), this);
    connect(proxy_, &NotificationsProxy::ActionInvoked, this, &WakeNotifier::onActionInvoked);
    connect(proxy_, &NotificationsProxy::NotificationClosed, this, &WakeNotifier::onClosed);
    connect(station_, &Station::changed, this, &WakeNotifier::onStationChanged);
}

WakeNotifier::~WakeNotifier() = default;

QString WakeNotifier::summaryText(const WakeWatch::Wake &wake) {
    return tr("%1 on TG %2").arg(QString::fromStdString(wake.talker.call)).arg(wake.talker.tg);
}

QString WakeNotifier::bodyText(const WakeWatch::Wake &wake) {
    const uint32_t tg = wake.talker.tg;
    // A negative quiet time means that no earlier over is known. Otherwise 59999 ms reads as "59
    // s" and 60000 ms as "1 min".
    if (wake.quietMs < 0) return tr("The first over on TG %1 since Relvane started.").arg(tg);
    if (wake.quietMs < 60000)
        return tr("TG %1 woke up after %2 s of quiet.").arg(tg).arg(wake.quietMs / 1000);
    return tr("TG %1 woke up after %2 min of quiet.").arg(tg).arg(wake.quietMs / 60000);
}

void WakeNotifier::onStationChanged(ViewParts parts) {
    if (!(parts & ViewPart::Talkers)) return;
    const StationView &view = station_->view();
    std::vector<WakeWatch::Talker> talkers;
    talkers.reserve((size_t)view.talkers.size());
    for (const TalkerView &t : view.talkers) {
        const auto group = std::find_if(view.talkgroups.begin(), view.talkgroups.end(),
                                        [&](const TalkgroupView &g) { return g.tg == t.tg; });
        // A talker on a talkgroup missing from the list counts as not muted.
        const bool muted = group != view.talkgroups.end() && group->muted;
        talkers.push_back({t.tg, t.call.toStdString(), t.startMs, muted});
    }
    // Read on every talker change, so a new setting applies without a restart. The cast comes
    // before the multiplication so that it is done in 64 bits.
    watch_.setQuietMs(int64_t(storedWakeQuietSeconds()) * 1000);
    // The watch is updated even while the window is shown; visibility is passed in as an argument
    // instead of skipping the call.
    const std::vector<WakeWatch::Wake> woke =
        watch_.update(talkers, view.callsign.toStdString(), windowShown_(), Station::now());
    for (const WakeWatch::Wake &w : woke)
        // The reflector sends the selected talkgroup's audio only: an over
        // elsewhere is not kept, so it cannot be played again.
        tell(w, w.talker.tg == view.selected);
}

void WakeNotifier::tell(const WakeWatch::Wake &wake, bool canReplay) {
    log_info("notify: TG %u woke up, %s talking", wake.talker.tg, wake.talker.call.c_str());
    // Both failure paths share `absenceLogged_`, so one warning is logged in total, while
    // `notifyFailed` is emitted each time.
    if (!QDBusConnection::sessionBus().isConnected()) {
        if (!absenceLogged_)
            log_warn("notify: no session bus, so no desktop notifications when a talkgroup "
                     "wakes up");
        absenceLogged_ = true;
        emit notifyFailed(QStringLiteral("no session bus"));
        return;
    }
    QStringList actions;
    // The notification service expects actions as pairs: the key first, then the label the user
    // sees.
    if (canReplay) actions << QLatin1String(kListenAction) << tr("Listen again");
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("Relvane")}};
    // The call does not block the user interface. The 0 means that no earlier notification is
    // replaced, and -1 leaves the display time to the service.
    auto *call = new QDBusPendingCallWatcher(
        proxy_->Notify(QStringLiteral("Relvane"), 0, QStringLiteral("Relvane"), summaryText(wake),
                       bodyText(wake), actions, hints, -1),
        this);
    // Copied because `wake` refers to an element of the caller's list, which is gone when the
    // reply arrives.
    const WakeWatch::Talker talker = wake.talker;
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, talker, canReplay](QDBusPendingCallWatcher *c) {
                onNotifyDone(c, talker, canReplay);
            });
}

void WakeNotifier::onNotifyDone(QDBusPendingCallWatcher *call, const WakeWatch::Talker &talker,
                                bool canReplay) {
    // Deleted later because the watcher is still emitting the signal that led here.
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        if (!absenceLogged_)
            log_warn("notify: the desktop shows no notifications (%s): wake-ups go unseen",
                     reply.error().name().toUtf8().constData());
        absenceLogged_ = true;
        emit notifyFailed(reply.error().name());
        return;
    }
    const uint id = reply.value();
    if (canReplay) {
        // Dropping one entry first keeps the table at 64 or fewer. QHash has no order, so the
        // entry dropped need not be the oldest.
        if (replayable_.size() >= kRememberedMax) replayable_.erase(replayable_.begin());
        replayable_.insert(id, talker);
    }
    emit notified(id);
}

void WakeNotifier::onActionInvoked(uint id, const QString &key) {
    // The signal goes to every client on the bus: only ours count.
    const auto it = replayable_.constFind(id);
    if (it == replayable_.constEnd() || key != QLatin1String(kListenAction)) return;
    // Call sign, talkgroup and start time together tell the station which over to play.
    station_->replayOverSince(QString::fromStdString(it->call), it->tg, it->startMs);
}

// Removing an id that was never stored does nothing, so notifications without the action need no
// check.
void WakeNotifier::onClosed(uint id, uint) {
    replayable_.remove(id);
}
