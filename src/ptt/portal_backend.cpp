/*
 * Turns a shortcut held by the desktop portal into key-down and key-up signals, over a D-Bus
 * connection of its own. start() opens that connection and sends CreateSession; each answer
 * triggers the next step, from onCreateSessionResponse() through onListResponse() to
 * bindShortcuts() and onBindResponse() when no key is reported yet. Key signals pass only if their
 * session path equals the current handle. A bus name watcher and a timer end the session when the
 * portal or the connection goes away, and call start() again with requestedTrigger_ while wanted_
 * is set.
 */
#include "ptt/portal_backend.h"

#include "base/log.h"
#include "ptt/hyprland_binding.h"
#include "ptt/portal_shortcuts_proxy.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kPttId = QStringLiteral("ptt");

QString service() {
    return QLatin1String(PortalSession::kService);
}

QString portalPath() {
    return QLatin1String(PortalSession::kPath);
}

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
        // The first Exec= line decides. For Exec="/opt/relvane" %U the first word is
        // "/opt/relvane" with its quotes; they are stripped, and the slash leads to the
        // isExecutable() check. Exec=relvane %U has no slash and is searched for in PATH.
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

const char *const PortalBackend::kConnectionName = "relvane-ptt-portal";
// Names both the desktop entry that probe() looks for, Relvane.desktop, and the id sent by
// registerHost(), so the two have to change together.
const char *const PortalBackend::kAppId = "Relvane";

PortalBackend::PortalBackend(QObject *parent) : PttBackend(parent) {
    registerPortalTypes();
    underHyprland_ = HyprlandBinding::underHyprland();
    health_.setInterval(1000);
    connect(&health_, &QTimer::timeout, this, &PortalBackend::checkConnection);
}

// stop() comes first, while the connection can still carry the Close call. The watcher and the
// proxy go before the connection name they were built on is released.
PortalBackend::~PortalBackend() {
    stop();
    delete watcher_;
    watcher_ = nullptr;
    delete keys_;
    keys_ = nullptr;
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

QString PortalBackend::sessionHandle() const {
    return session_ ? session_->handle() : QString();
}

void PortalBackend::watchPortal() {
    if (watcher_) return;
    watcher_ = new QDBusServiceWatcher(service(), connection(),
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &PortalBackend::onPortalOwnerChanged);
}

// The argument may refer to requestedTrigger_ itself, as in the rebinding calls below, so stop()
// must leave that string alone. True means only that the requests are on their way.
bool PortalBackend::start(const QString &trigger) {
    if (trigger.isEmpty()) return false;
    stop();
    requestedTrigger_ = trigger;

    QDBusConnection conn =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kConnectionName));
    if (!conn.isConnected()) {
        log_err("ptt: could not open a dedicated session bus connection");
        // A failed connection keeps its name until it is released; otherwise the next
        // connectToBus() would hand back the same dead one.
        QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
        return false;
    }
    connectionOpened_ = true;
    connectionLost_ = false;
    wanted_ = true;
    watchPortal();
    health_.start();

    session_ = new PortalSession(conn, this);
    connect(session_, &PortalSession::created, this, &PortalBackend::onCreateSessionResponse);
    connect(session_, &PortalSession::listed, this, &PortalBackend::onListResponse);
    connect(session_, &PortalSession::bound, this, &PortalBackend::onBindResponse);
    connect(session_, &PortalSession::callFailed, this, &PortalBackend::onCallFailed);
    connect(session_, &PortalSession::registerFailed, this, [](const QString &error) {
        log_warn("ptt: Registry.Register failed: %s", local(error).constData());
    });
    // Registration belongs to the connection and the running portal, so it is repeated only after
    // either was replaced. It goes out ahead of create() so that it reaches the portal before the
    // session request. Inside Flatpak, where /.flatpak-info exists, it is skipped.
    if (!registeredWithHost_ && !QFile::exists(QStringLiteral("/.flatpak-info"))) {
        registeredWithHost_ = true;
        session_->registerHost(QLatin1String(kAppId));
    }
    session_->create();
    return true;
}

void PortalBackend::onCallFailed(PortalSession::Step step, const QString &error) {
    switch (step) {
    case PortalSession::Step::Creating:
        log_err("ptt: CreateSession failed: %s", local(error).constData());
        break;
    // Listing only finds out whether a key is already assigned, so the open session is still good
    // for a bind request.
    case PortalSession::Step::Listing:
        log_warn("ptt: ListShortcuts failed (%s) — falling back to binding",
                 local(error).constData());
        bindShortcuts();
        break;
    case PortalSession::Step::Binding:
        log_err("ptt: BindShortcuts failed: %s", local(error).constData());
        break;
    case PortalSession::Step::Idle:
    case PortalSession::Step::Open:
        break;
    }
}

void PortalBackend::onCreateSessionResponse(uint code, const QVariantMap &results) {
    if (!session_) return;
    if (code != 0) {
        log_warn("ptt: the portal refused the shortcuts session (code %u)", code);
        emit lost(tr("The desktop refused the global-shortcut session."));
        return;
    }
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    QString path = handle.toString();
    if (path.isEmpty() && handle.canConvert<QDBusObjectPath>())
        path = handle.value<QDBusObjectPath>().path();
    if (path.isEmpty()) {
        emit lost(tr("The desktop returned no shortcuts session."));
        return;
    }
    // The handle is stored first because list() sends it and the key handlers compare against it.
    // The key signals are connected before any bind request can go out.
    session_->open(path);
    log_info("ptt: portal session %s", local(path).constData());
    subscribe();
    session_->list();
}

// Runs once per connection: the proxy outlives single sessions, and a second round of connects
// would deliver every press twice. checkConnection() clears subscribed_ together with the proxy.
void PortalBackend::subscribe() {
    if (subscribed_) return;
    if (!keys_) keys_ = new PortalShortcutsProxy(service(), portalPath(), connection(), this);
    const bool down = static_cast<bool>(
        connect(keys_, &PortalShortcutsProxy::Activated, this, &PortalBackend::onActivated));
    const bool up = static_cast<bool>(
        connect(keys_, &PortalShortcutsProxy::Deactivated, this, &PortalBackend::onDeactivated));
    connect(keys_, &PortalShortcutsProxy::ShortcutsChanged, this,
            &PortalBackend::onShortcutsChanged);
    if (down && up) {
        subscribed_ = true;
        log_debug("ptt: subscribed to portal key signals");
    } else {
        log_err("ptt: could not subscribe to the portal's key signals (Activated=%d "
                "Deactivated=%d) — the shortcut will do nothing",
                down ? 1 : 0, up ? 1 : 0);
    }
}

// A missing list and a list without ptt both give an empty string, which callers read as no key
// assigned.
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

// An error code counts as no assignment, so the flow goes on to a bind request. A description that
// is already there is taken as it stands and no bind is sent.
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
    if (!session_) return;
    QVariantMap options;
    options.insert(QStringLiteral("description"), tr("Push to talk"));
    options.insert(QStringLiteral("preferred_trigger"), requestedTrigger_);
    session_->bind({kPttId, options});
}

void PortalBackend::onBindResponse(uint code, const QVariantMap &results) {
    if (code != 0) {
        emit lost(tr("The desktop refused the push-to-talk shortcut."));
        return;
    }
    // Hyprland keeps the key in its own configuration, so an empty key is no failure here: it is
    // reported as an empty trigger and isBound() still holds.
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
    // Code 0 does not prove that a key exists. The session stays open, so a later ShortcutsChanged
    // signal can still fill in boundTrigger_.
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

// The proxy outlives single sessions, so the path comparison also filters out signals of a session
// that start() has since replaced. An empty handle means no session is open, and nothing passes.
void PortalBackend::onActivated(const QDBusObjectPath &session, const QString &shortcutId,
                                qulonglong, const QVariantMap &) {
    const QString ours = sessionHandle();
    if (ours.isEmpty() || session.path() != ours || shortcutId != kPttId) return;
    log_info("ptt: key down");
    emit pressed();
}

void PortalBackend::onDeactivated(const QDBusObjectPath &session, const QString &shortcutId,
                                  qulonglong, const QVariantMap &) {
    const QString ours = sessionHandle();
    if (ours.isEmpty() || session.path() != ours || shortcutId != kPttId) return;
    log_info("ptt: key up");
    emit released();
}

void PortalBackend::onShortcutsChanged(const QDBusObjectPath &session,
                                       const ShortcutList &shortcuts) {
    const QString ours = sessionHandle();
    if (underHyprland_ || ours.isEmpty() || session.path() != ours) return;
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

// Waiting counts as live to cover the time between CreateSession and its answer, when the handle
// is still empty.
bool PortalBackend::sessionLive() const {
    return session_ && (!session_->handle().isEmpty() || session_->waiting());
}

void PortalBackend::dropSession(const QString &why) {
    // Reported once: after the portal went away, the connection dropping
    // as well has nothing more to take.
    const bool live = sessionLive();
    // The live flag is read before this call, which empties the handle and the requests it depends
    // on. wanted_ stays set, so the binding can be resumed.
    endSession(false);
    if (live) emit lost(why);
}

// Both owners are set when one portal process directly replaces another; then the session is
// dropped and started again in the same call.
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
    // If our own CreateSession call made the bus launch the portal, the old owner is empty and the
    // request is still pending: sessionLive() is true and no second session is started.
    if (!newOwner.isEmpty() && !sessionLive()) {
        log_info("ptt: the desktop portal is back, binding the key again");
        if (!start(requestedTrigger_)) log_warn("ptt: the keyboard binding could not be started");
    }
}

// Two phases, told apart by connectionLost_: the first tick that finds the connection down tears
// everything down, and later ticks try to open a new one. connectionOpened_ stays true throughout,
// which keeps the timer going.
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
        delete keys_; // its connection is gone; a new one gets a new proxy
        keys_ = nullptr;
        log_warn("ptt: the session bus connection dropped");
        if (wanted_) dropSession(tr("The connection to the desktop portal dropped."));
        // Frees the name so that the next tick's connectToBus() opens a new connection.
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

// Both close() and drop() empty the session's handle, so its delayed destructor sends no second
// Close.
void PortalBackend::endSession(bool tellPortal) {
    if (session_) {
        // Cut off first so that nothing the old session still emits reaches this object.
        session_->disconnect(this);
        if (tellPortal)
            session_->close();
        else
            session_->drop();
        session_->deleteLater(); // this may run inside one of its signals
        session_ = nullptr;
    }
    boundTrigger_.clear();
}

// The connection, the watcher and the timer are kept for the next start() and go with the
// destructor. With wanted_ cleared, their events no longer rebind.
void PortalBackend::stop() {
    wanted_ = false;
    endSession(true);
}

QString PortalBackend::boundTrigger() const {
    if (underHyprland_) return HyprlandBinding::currentPttKey();
    return boundTrigger_;
}

bool PortalBackend::isBound() const {
    if (sessionHandle().isEmpty()) return false;
    return underHyprland_ || !boundTrigger_.isEmpty();
}

// Uses the shared session bus, so it works without start() and leaves the dedicated connection
// alone. The checks stop at the first failure; the first two keep the default state 2,
// unavailable.
PttBackendStatus PortalBackend::probe() {
    PttBackendStatus st;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        st.finding = NoSessionBus;
        return st;
    }
    // The one call that waits: the answer is needed here and now.
    PortalShortcutsProxy portal(service(), portalPath(), bus);
    // The value is discarded; reading it is what fills lastError().
    portal.version();
    if (portal.lastError().isValid()) {
        st.finding = NoPortal;
        return st;
    }
    if (!desktopEntryUsable(QLatin1String(kAppId))) {
        st.state = 1;
        st.finding = NoDesktopEntry;
        return st;
    }
    st.state = 0;
    st.finding = Ready;
    return st;
}
