/*
 * Sends portal calls without blocking and matches each later answer to its call through requests_,
 * keyed by request path. create(), list() and bind() take the same route: expect() subscribes to
 * the answer, the call goes out, watchCall() checks its direct reply, and answer() turns the
 * Response signal into created(), listed() or bound(). The owner has to pass the handle from
 * created() to open() before calling list() or bind(). close() and drop() both leave no request
 * pending.
 */
#include "ptt/portal_session.h"

#include "ptt/portal_registry_proxy.h"
#include "ptt/portal_request_proxy.h"
#include "ptt/portal_session_proxy.h"
#include "ptt/portal_shortcuts_proxy.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

const char *const PortalSession::kService = "org.freedesktop.portal.Desktop";
const char *const PortalSession::kPath = "/org/freedesktop/portal/desktop";

PortalSession::PortalSession(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), bus_(bus) {
    registerPortalTypes();
    shortcuts_ =
        new PortalShortcutsProxy(QLatin1String(kService), QLatin1String(kPath), bus_, this);
}

PortalSession::~PortalSession() {
    close();
}

// Id128 gives hexadecimal digits without braces or hyphens, which object paths do not allow.
QString PortalSession::makeToken(const QString &prefix) {
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// Client :1.42 with token rlvs1a2b3c4d gives a path ending in /request/1_42/rlvs1a2b3c4d: the
// colon is removed and the dot, not allowed in a path element, becomes an underscore.
QString PortalSession::requestPath(const QString &uniqueName, const QString &token) {
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Must run before the call is sent: an answer that came before the subscription would be lost. The
// handle_token makes the portal use the path computed here.
QString PortalSession::expect(const QString &prefix, Step step, QVariantMap *options) {
    const QString token = makeToken(prefix);
    const QString path = requestPath(bus_.baseService(), token);
    auto *proxy = new PortalRequestProxy(QLatin1String(kService), path, bus_, this);
    connect(proxy, &PortalRequestProxy::Response, this,
            [this, path](uint code, const QVariantMap &results) { answer(path, code, results); });
    requests_.insert(path, {step, proxy});
    step_ = step;
    options->insert(QStringLiteral("handle_token"), token);
    return path;
}

void PortalSession::watchCall(QDBusPendingCallWatcher *watcher, const QString &expected,
                              Step step) {
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, expected, step](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                auto it = requests_.find(expected);
                if (it == requests_.end()) return; // answered already, or forgotten
                if (reply.isError()) {
                    // Removed before the signal, because the owner may send the next request from
                    // its slot.
                    forget(expected);
                    emit callFailed(step, reply.error().message());
                    return;
                }
                const QString actual = reply.value().path();
                if (actual.isEmpty() || actual == expected) return;
                // An older portal chose its own path: listen there instead.
                forget(expected);
                auto *proxy = new PortalRequestProxy(QLatin1String(kService), actual, bus_, this);
                connect(proxy, &PortalRequestProxy::Response, this,
                        [this, actual](uint code, const QVariantMap &results) {
                            answer(actual, code, results);
                        });
                requests_.insert(actual, {step, proxy});
            });
}

// Uses deleteLater() because answer() gets here from inside the proxy's own Response signal.
void PortalSession::forget(const QString &path) {
    auto it = requests_.find(path);
    if (it == requests_.end()) return;
    it->proxy->deleteLater();
    requests_.erase(it);
}

void PortalSession::answer(const QString &path, uint code, const QVariantMap &results) {
    auto it = requests_.find(path);
    if (it == requests_.end()) return;
    // Copied out because forget() erases the entry the iterator points to.
    const Step step = it->step;
    forget(path);
    switch (step) {
    case Step::Creating:
        emit created(code, results);
        break;
    case Step::Listing:
        emit listed(code, results);
        break;
    case Step::Binding:
        // Set before bound() is emitted so that the owner already sees Open; after a refusal step_
        // stays at Binding.
        if (code == 0) step_ = Step::Open;
        emit bound(code, results);
        break;
    case Step::Idle:
    case Step::Open:
        break;
    }
}

// This call has no request object: it is not in requests_, waiting() ignores it, and only a
// failure is reported.
void PortalSession::registerHost(const QString &appId) {
    PortalRegistryProxy registry(QLatin1String(kService), QLatin1String(kPath), bus_);
    auto *watcher = new QDBusPendingCallWatcher(registry.Register(appId, QVariantMap()), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<> reply = *w;
        if (reply.isError()) emit registerFailed(reply.error().message());
    });
}

void PortalSession::create() {
    QVariantMap options;
    const QString path = expect(QStringLiteral("rlvs"), Step::Creating, &options);
    // A second token, for the session object; handle_token names only the request.
    options.insert(QStringLiteral("session_handle_token"), makeToken(QStringLiteral("rlvsess")));
    watchCall(new QDBusPendingCallWatcher(shortcuts_->CreateSession(options), this), path,
              Step::Creating);
}

void PortalSession::open(const QString &handle) {
    handle_ = handle;
}

void PortalSession::list() {
    QVariantMap options;
    const QString path = expect(QStringLiteral("rlvl"), Step::Listing, &options);
    watchCall(new QDBusPendingCallWatcher(
                  shortcuts_->ListShortcuts(QDBusObjectPath(handle_), options), this),
              path, Step::Listing);
}

void PortalSession::bind(const Shortcut &shortcut) {
    QVariantMap options;
    const QString path = expect(QStringLiteral("rlvb"), Step::Binding, &options);
    watchCall(new QDBusPendingCallWatcher(shortcuts_->BindShortcuts(QDBusObjectPath(handle_),
                                                                    {shortcut}, QString(), options),
                                          this),
              path, Step::Binding);
}

// Without a handle or a live bus nothing is sent, so the destructor can call this after drop() or
// an earlier close() without a second Close going out.
void PortalSession::close() {
    if (!handle_.isEmpty() && bus_.isConnected()) {
        PortalSessionProxy session(QLatin1String(kService), handle_, bus_);
        session.Close(); // the call is on its way; its reply is of no interest
    }
    drop();
}

// With requests_ empty, a call reply that arrives later finds no entry in watchCall() and is
// ignored.
void PortalSession::drop() {
    for (auto it = requests_.begin(); it != requests_.end(); ++it)
        it->proxy->deleteLater();
    requests_.clear();
    handle_.clear();
    step_ = Step::Idle;
}
