// PortalSession: the requests of one global-shortcuts session with the
// desktop portal. Every call is sent without waiting; the portal answers each
// request later with a Response signal on the request's own object, which is
// subscribed to before the call goes out (its path is known from the token).
// The session moves Idle -> Creating -> Listing -> Binding -> Open and back
// to Idle when it is closed; what the answers mean is the owner's business.
#pragma once
#include "ptt/portal_types.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

class PortalRequestProxy;
class PortalShortcutsProxy;
class QDBusPendingCallWatcher;

class PortalSession : public QObject {
    Q_OBJECT
  public:
    enum class Step { Idle, Creating, Listing, Binding, Open };

    static const char *const kService; // org.freedesktop.portal.Desktop
    static const char *const kPath;    // /org/freedesktop/portal/desktop

    // Requests go over `bus`, which must stay open while this object lives.
    explicit PortalSession(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PortalSession() override;

    Step step() const { return step_; }
    // The portal's session object; empty until the owner opens the session.
    QString handle() const { return handle_; }
    bool waiting() const { return !requests_.isEmpty(); }

    // Tells the portal which application this is (hosts outside a sandbox).
    void registerHost(const QString &appId);
    // CreateSession; the answer arrives as created().
    void create();
    // The session object the portal created for us.
    void open(const QString &handle);
    // ListShortcuts; the answer arrives as listed().
    void list();
    // BindShortcuts with one shortcut; the answer arrives as bound().
    void bind(const Shortcut &shortcut);
    // Closes the session without waiting for the portal and forgets every
    // request still unanswered.
    void close();
    // Forgets the session and its requests without telling the portal (it
    // or the connection to it is gone).
    void drop();

    // prefix + 8 hexadecimal digits of a new random UUID.
    static QString makeToken(const QString &prefix);
    // The object path the portal gives the request `token` of the client
    // with the unique bus name `uniqueName`.
    static QString requestPath(const QString &uniqueName, const QString &token);

  signals:
    void created(uint code, const QVariantMap &results);
    void listed(uint code, const QVariantMap &results);
    void bound(uint code, const QVariantMap &results);
    // The portal refused a call itself (an error reply, not an answer).
    void callFailed(PortalSession::Step step, const QString &error);
    void registerFailed(const QString &error);

  private:
    // Subscribes to the answer of a new request before its call is sent;
    // adds its token to `options` and returns the request's path.
    QString expect(const QString &prefix, Step step, QVariantMap *options);
    // Follows the reply to a request call: an error, or a request object at
    // another path than expected (older portals).
    void watchCall(QDBusPendingCallWatcher *watcher, const QString &expected, Step step);
    void answer(const QString &path, uint code, const QVariantMap &results);
    void forget(const QString &path);

    QDBusConnection bus_;
    PortalShortcutsProxy *shortcuts_ = nullptr;
    Step step_ = Step::Idle;
    QString handle_;
    struct Request {
        Step step;
        PortalRequestProxy *proxy;
    };
    QHash<QString, Request> requests_; // request path -> what it answers
};
