#include "ptt/portal_backend.h"

#include "base/log.h"
#include "ptt/hyprland_binding.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kRegistry = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kPttId = QStringLiteral("ptt");

QByteArray local(const QString &s) {
    return s.toLocal8Bit();
}

// The whole desktop entry check: the file, and the program its Exec= line
// names.
bool desktopEntryUsable(const QString &appId) {
    const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                appId + QStringLiteral(".desktop"));
    if (file.isEmpty()) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("Exec="))) continue;
        QString program = line.mid(5).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        if (program.size() > 1 && program.startsWith(QLatin1Char('"')) &&
            program.endsWith(QLatin1Char('"')))
            program = program.mid(1, program.size() - 2);
        if (program.isEmpty()) return false;
        if (program.contains(QLatin1Char('/'))) return QFileInfo(program).isExecutable();
        return !QStandardPaths::findExecutable(program).isEmpty();
    }
    return false;
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &arg, const Shortcut &s) {
    arg.beginStructure();
    arg << s.id << s.options;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, Shortcut &s) {
    arg.beginStructure();
    arg >> s.id >> s.options;
    arg.endStructure();
    return arg;
}

const char *const PortalBackend::kConnectionName = "relvane-ptt-portal";
const char *const PortalBackend::kAppId = "Relvane";

PortalBackend::PortalBackend(QObject *parent) : PttBackend(parent) {
    static const bool registered = [] {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<ShortcutList>();
        return true;
    }();
    (void)registered;
    underHyprland_ = HyprlandBinding::underHyprland();
    health_.setInterval(1000);
    connect(&health_, &QTimer::timeout, this, &PortalBackend::checkConnection);
}

PortalBackend::~PortalBackend() {
    stop();
    delete watcher_;
    watcher_ = nullptr;
    if (connectionOpened_) QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
}

QString PortalBackend::id() const {
    return QStringLiteral("portal");
}

QString PortalBackend::displayName() const {
    return tr("Desktop portal");
}

QDBusConnection PortalBackend::connection() const {
    return QDBusConnection(QLatin1String(kConnectionName));
}

QString PortalBackend::makeToken(const QString &prefix) {
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

QString PortalBackend::requestPath(const QString &token) const {
    QString sender = connection().baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalBackend::expectResponse(const QString &token, Pending kind) {
    const QString path = requestPath(token);
    pending_.insert(path, kind);
    connection().connect(QString(), path, kRequest, QStringLiteral("Response"), this,
                         SLOT(onResponseMessage(QDBusMessage)));
}

void PortalBackend::forgetRequests() {
    QDBusConnection conn = connection();
    for (auto it = pending_.cbegin(); it != pending_.cend(); ++it)
        conn.disconnect(QString(), it.key(), kRequest, QStringLiteral("Response"), this,
                        SLOT(onResponseMessage(QDBusMessage)));
    pending_.clear();
}

void PortalBackend::onResponseMessage(const QDBusMessage &message) {
    const QString path = message.path();
    auto it = pending_.find(path);
    if (it == pending_.end()) return;
    const Pending kind = it.value();
    pending_.erase(it);
    connection().disconnect(QString(), path, kRequest, QStringLiteral("Response"), this,
                            SLOT(onResponseMessage(QDBusMessage)));
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2) return;
    const uint code = args.at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(args.at(1));
    switch (kind) {
    case Pending::CreateSession:
        onCreateSessionResponse(code, results);
        break;
    case Pending::List:
        onListResponse(code, results);
        break;
    case Pending::Bind:
        onBindResponse(code, results);
        break;
    }
}

void PortalBackend::watchPortal() {
    if (watcher_) return;
    watcher_ = new QDBusServiceWatcher(kService, connection(),
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &PortalBackend::onPortalOwnerChanged);
}

bool PortalBackend::start(const QString &trigger) {
    if (trigger.isEmpty()) return false;
    stop();
    requestedTrigger_ = trigger;

    QDBusConnection conn =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kConnectionName));
    if (!conn.isConnected()) {
        log_err("ptt: could not open a dedicated session bus connection");
        QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
        return false;
    }
    connectionOpened_ = true;
    connectionLost_ = false;
    wanted_ = true;
    watchPortal();
    health_.start();

    if (!registeredWithHost_ && !QFile::exists(QStringLiteral("/.flatpak-info"))) {
        registeredWithHost_ = true;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kRegistry, QStringLiteral("Register"));
        call << QLatin1String(kAppId) << QVariantMap();
        const QDBusMessage reply = conn.call(call);
        if (reply.type() == QDBusMessage::ErrorMessage)
            log_warn("ptt: Registry.Register failed: %s", local(reply.errorMessage()).constData());
    }

    const QString token = makeToken(QStringLiteral("rlvs"));
    expectResponse(token, Pending::CreateSession);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts,
                                                       QStringLiteral("CreateSession"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), makeToken(QStringLiteral("rlvsess")));
    call << options;
    const QDBusMessage reply = conn.call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        log_err("ptt: CreateSession failed: %s", local(reply.errorMessage()).constData());
        forgetRequests();
        return false;
    }
    return true;
}

void PortalBackend::onCreateSessionResponse(uint code, const QVariantMap &results) {
    if (code != 0) {
        log_warn("ptt: the portal refused the shortcuts session (code %u)", code);
        emit lost(tr("The desktop refused the global-shortcut session."));
        return;
    }
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    sessionHandle_ = handle.toString();
    if (sessionHandle_.isEmpty() && handle.canConvert<QDBusObjectPath>())
        sessionHandle_ = handle.value<QDBusObjectPath>().path();
    if (sessionHandle_.isEmpty()) {
        emit lost(tr("The desktop returned no shortcuts session."));
        return;
    }
    log_info("ptt: portal session %s", local(sessionHandle_).constData());

    QDBusConnection conn = connection();
    if (!subscribed_) {
        const bool down =
            conn.connect(QString(), QString(), kShortcuts, QStringLiteral("Activated"), this,
                         SLOT(onActivatedMessage(QDBusMessage)));
        const bool up =
            conn.connect(QString(), QString(), kShortcuts, QStringLiteral("Deactivated"), this,
                         SLOT(onDeactivatedMessage(QDBusMessage)));
        conn.connect(QString(), QString(), kShortcuts, QStringLiteral("ShortcutsChanged"), this,
                     SLOT(onShortcutsChangedMessage(QDBusMessage)));
        if (down && up) {
            subscribed_ = true;
            log_debug("ptt: subscribed to portal key signals");
        } else {
            log_err("ptt: could not subscribe to the portal's key signals (Activated=%d "
                    "Deactivated=%d) — the shortcut will do nothing",
                    down ? 1 : 0, up ? 1 : 0);
        }
    }

    const QString token = makeToken(QStringLiteral("rlvl"));
    expectResponse(token, Pending::List);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts,
                                                       QStringLiteral("ListShortcuts"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << options;
    const QDBusMessage reply = conn.call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        log_warn("ptt: ListShortcuts failed (%s) — falling back to binding",
                 local(reply.errorMessage()).constData());
        bindShortcuts();
    }
}

QString PortalBackend::triggerDescriptionOf(const QVariantMap &results) {
    const QVariant v = results.value(QStringLiteral("shortcuts"));
    ShortcutList list;
    if (v.canConvert<QDBusArgument>())
        v.value<QDBusArgument>() >> list;
    else if (v.canConvert<ShortcutList>())
        list = v.value<ShortcutList>();
    for (const Shortcut &s : list)
        if (s.id == kPttId)
            return s.options.value(QStringLiteral("trigger_description")).toString();
    return QString();
}

void PortalBackend::onListResponse(uint code, const QVariantMap &results) {
    const QString d = code == 0 ? triggerDescriptionOf(results) : QString();
    if (!d.isEmpty()) {
        boundTrigger_ = d;
        log_info("ptt: portal shortcut already bound to %s", local(boundTrigger_).constData());
        emit triggerChanged(boundTrigger_);
        return;
    }
    if (underHyprland_)
        log_info("ptt: registering %s with Hyprland", HyprlandBinding::kShortcut);
    else
        log_info("ptt: no portal shortcut registered yet, requesting one (%s)", "ptt");
    bindShortcuts();
}

void PortalBackend::bindShortcuts() {
    const QString token = makeToken(QStringLiteral("rlvb"));
    expectResponse(token, Pending::Bind);
    QVariantMap shortcutOptions;
    shortcutOptions.insert(QStringLiteral("description"), tr("Push to talk"));
    shortcutOptions.insert(QStringLiteral("preferred_trigger"), requestedTrigger_);
    const ShortcutList list{{kPttId, shortcutOptions}};
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts,
                                                       QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariant::fromValue(list)
         << QString() << options;
    const QDBusMessage reply = connection().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        log_err("ptt: BindShortcuts failed: %s", local(reply.errorMessage()).constData());
}

void PortalBackend::onBindResponse(uint code, const QVariantMap &results) {
    if (code != 0) {
        emit lost(tr("The desktop refused the push-to-talk shortcut."));
        return;
    }
    if (underHyprland_) {
        const QString key = HyprlandBinding::currentPttKey();
        if (!key.isEmpty())
            log_info("ptt: registered %s, bound to %s", HyprlandBinding::kShortcut,
                     local(key).constData());
        else
            log_info("ptt: registered %s; no key is bound to it in Hyprland yet",
                     HyprlandBinding::kShortcut);
        emit triggerChanged(key);
        return;
    }
    const QString d = triggerDescriptionOf(results);
    if (d.isEmpty()) {
        log_err("ptt: the desktop registered the shortcut but assigned no key (requested '%s')",
                local(requestedTrigger_).constData());
        emit lost(tr("Your desktop registered Relvane's push-to-talk shortcut but did not assign a "
                     "key to it. Open your desktop's keyboard shortcut settings, find Relvane, and "
                     "assign one there."));
        return;
    }
    if (requestedTrigger_.contains(QLatin1Char('+')) && !d.contains(QLatin1Char('+'))) {
        log_err("ptt: refusing '%s' — asked for '%s' but the desktop dropped the modifiers, which "
                "would key the transmitter on a bare key press",
                local(d).constData(), local(requestedTrigger_).constData());
        emit lost(tr("Your desktop reduced %1 to a single key (%2). Relvane will not bind that: it "
                     "would transmit every time you press %2 in any application. Choose a "
                     "different key combination.")
                      .arg(requestedTrigger_, d));
        return;
    }
    boundTrigger_ = d;
    log_info("ptt: portal bound %s", local(boundTrigger_).constData());
    emit triggerChanged(boundTrigger_);
}

void PortalBackend::onActivated(const QDBusObjectPath &session, const QString &shortcutId,
                                qulonglong, const QVariantMap &) {
    if (sessionHandle_.isEmpty() || session.path() != sessionHandle_ || shortcutId != kPttId)
        return;
    log_info("ptt: key down");
    emit pressed();
}

void PortalBackend::onDeactivated(const QDBusObjectPath &session, const QString &shortcutId,
                                  qulonglong, const QVariantMap &) {
    if (sessionHandle_.isEmpty() || session.path() != sessionHandle_ || shortcutId != kPttId)
        return;
    log_info("ptt: key up");
    emit released();
}

void PortalBackend::onShortcutsChanged(const QDBusObjectPath &session,
                                       const ShortcutList &shortcuts) {
    if (underHyprland_ || sessionHandle_.isEmpty() || session.path() != sessionHandle_) return;
    for (const Shortcut &s : shortcuts) {
        if (s.id != kPttId) continue;
        const QString d = s.options.value(QStringLiteral("trigger_description")).toString();
        if (d.isEmpty() || d == boundTrigger_) continue;
        boundTrigger_ = d;
        log_info("ptt: the desktop reassigned push-to-talk to %s",
                 local(boundTrigger_).constData());
        emit triggerChanged(boundTrigger_);
    }
}

namespace {
// Activated and Deactivated carry (o session, s id, t timestamp, a{sv}).
bool keyEventArgs(const QDBusMessage &m, QDBusObjectPath *session, QString *id, qulonglong *ts,
                  QVariantMap *options) {
    const QList<QVariant> a = m.arguments();
    if (a.size() < 3 || !a.at(0).canConvert<QDBusObjectPath>()) return false;
    *session = a.at(0).value<QDBusObjectPath>();
    *id = a.at(1).toString();
    *ts = a.at(2).toULongLong();
    if (a.size() > 3) *options = qdbus_cast<QVariantMap>(a.at(3));
    return true;
}
} // namespace

void PortalBackend::onActivatedMessage(const QDBusMessage &message) {
    QDBusObjectPath session;
    QString id;
    qulonglong ts = 0;
    QVariantMap options;
    if (keyEventArgs(message, &session, &id, &ts, &options)) onActivated(session, id, ts, options);
}

void PortalBackend::onDeactivatedMessage(const QDBusMessage &message) {
    QDBusObjectPath session;
    QString id;
    qulonglong ts = 0;
    QVariantMap options;
    if (keyEventArgs(message, &session, &id, &ts, &options))
        onDeactivated(session, id, ts, options);
}

void PortalBackend::onShortcutsChangedMessage(const QDBusMessage &message) {
    const QList<QVariant> a = message.arguments();
    if (a.size() < 2 || !a.at(0).canConvert<QDBusObjectPath>()) return;
    ShortcutList list;
    if (a.at(1).canConvert<QDBusArgument>()) a.at(1).value<QDBusArgument>() >> list;
    onShortcutsChanged(a.at(0).value<QDBusObjectPath>(), list);
}

void PortalBackend::dropSession(const QString &why) {
    // Reported once: after the portal went away, the connection dropping
    // as well has nothing more to take.
    const bool live = !sessionHandle_.isEmpty() || !pending_.isEmpty();
    forgetRequests();
    sessionHandle_.clear();
    boundTrigger_.clear();
    if (live) emit lost(why);
}

void PortalBackend::onPortalOwnerChanged(const QString &, const QString &oldOwner,
                                         const QString &newOwner) {
    if (!wanted_) return;
    if (!oldOwner.isEmpty()) {
        // Its sessions died with it, and with them any key held down.
        log_warn("ptt: the desktop portal went away");
        registeredWithHost_ = false;
        dropSession(tr("The desktop portal stopped running. The key works again once it is "
                       "back."));
    }
    if (!newOwner.isEmpty() && sessionHandle_.isEmpty() && pending_.isEmpty()) {
        log_info("ptt: the desktop portal is back, binding the key again");
        if (!start(requestedTrigger_)) log_warn("ptt: the keyboard binding could not be started");
    }
}

void PortalBackend::checkConnection() {
    if (!connectionOpened_) {
        health_.stop();
        return;
    }
    QDBusConnection conn = connection();
    if (!connectionLost_) {
        if (conn.isConnected()) return;
        connectionLost_ = true;
        subscribed_ = false;
        registeredWithHost_ = false;
        delete watcher_;
        watcher_ = nullptr;
        log_warn("ptt: the session bus connection dropped");
        if (wanted_) dropSession(tr("The connection to the desktop portal dropped."));
        QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
        return;
    }
    // Lost: try again quietly until the bus answers, then bind as before.
    QDBusConnection again =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kConnectionName));
    if (!again.isConnected()) {
        QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
        return;
    }
    connectionLost_ = false;
    if (wanted_) {
        log_info("ptt: the session bus is back, binding the key again");
        if (!start(requestedTrigger_)) log_warn("ptt: the keyboard binding could not be started");
    } else {
        watchPortal();
    }
}

void PortalBackend::stop() {
    wanted_ = false;
    forgetRequests();
    if (sessionHandle_.isEmpty()) return;
    QDBusConnection conn = connection();
    if (conn.isConnected())
        conn.send(QDBusMessage::createMethodCall(kService, sessionHandle_, kSession,
                                                 QStringLiteral("Close")));
    sessionHandle_.clear();
    boundTrigger_.clear();
}

QString PortalBackend::boundTrigger() const {
    if (underHyprland_) return HyprlandBinding::currentPttKey();
    return boundTrigger_;
}

bool PortalBackend::isBound() const {
    if (sessionHandle_.isEmpty()) return false;
    return underHyprland_ || !boundTrigger_.isEmpty();
}

PttBackendStatus PortalBackend::probe() {
    PttBackendStatus st;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        st.state = 2;
        st.message = tr("No session bus.");
        return st;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kShortcuts << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        st.state = 2;
        st.message = tr("No global-shortcuts portal is running.");
        st.hint =
            underHyprland_
                ? tr("Omarchy provides it through xdg-desktop-portal-hyprland. Check that "
                     "the package is installed and the portal is running, or use the "
                     "control FIFO binding below.")
                : tr("Bind a key in your compositor to the control FIFO instead — see below.");
        return st;
    }
    if (!desktopEntryUsable(QLatin1String(kAppId))) {
        st.state = 1;
        st.message = tr("Relvane's desktop entry is missing, or the program its Exec= line names "
                        "cannot be found, so the portal cannot identify it.");
        st.hint = tr("Install the package. From a build tree, install data/%1.desktop into "
                     "~/.local/share/applications/ with Exec= set to the full path of the binary.")
                      .arg(QLatin1String(kAppId));
        return st;
    }
    st.state = 0;
    st.message =
        underHyprland_
            ? tr("Registered with Hyprland as %1.").arg(QLatin1String(HyprlandBinding::kShortcut))
            : tr("Ready.");
    return st;
}
