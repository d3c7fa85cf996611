// PortalBackend: a desktop-wide push-to-talk key from the freedesktop
// global-shortcuts portal. It registers the shortcut "ptt" and turns the
// portal's Activated and Deactivated signals for our own session into
// pressed() and released(). Under Hyprland the portal exposes the shortcut
// as "Relvane:ptt" and the key itself lives in Hyprland's configuration.
//
// The transmitter must never stay keyed because the key's source went away:
// when the portal's bus name loses its owner or the bus connection drops,
// the backend reports lost() at once and binds again when the portal is back.
#pragma once
#include "ptt/ptt_backend.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QTimer>
#include <QVariantMap>

class QDBusConnection;
class QDBusMessage;
class QDBusServiceWatcher;

// One entry of the portal's shortcut list: a(sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap options;
};
using ShortcutList = QList<Shortcut>;
Q_DECLARE_METATYPE(Shortcut)
Q_DECLARE_METATYPE(ShortcutList)
QDBusArgument &operator<<(QDBusArgument &arg, const Shortcut &s);
const QDBusArgument &operator>>(const QDBusArgument &arg, Shortcut &s);

class PortalBackend : public PttBackend {
    Q_OBJECT
  public:
    static const char *const kConnectionName; // "relvane-ptt-portal"
    static const char *const kAppId;          // "Relvane"

    explicit PortalBackend(QObject *parent = nullptr);
    ~PortalBackend() override;

    QString id() const override;
    QString displayName() const override;
    PttBackendStatus probe() override;
    bool start(const QString &trigger) override;
    void stop() override;
    QString boundTrigger() const override;
    bool isBound() const override;

    QString sessionHandle() const { return sessionHandle_; }
    bool underHyprland() const { return underHyprland_; }
    // How often the dedicated connection is checked while it is open.
    void setHealthInterval(int ms) { health_.setInterval(ms); }

    // The trigger description for "ptt" in a portal answer, or "".
    static QString triggerDescriptionOf(const QVariantMap &results);
    // prefix + 8 hexadecimal digits of a new random UUID.
    static QString makeToken(const QString &prefix);

  public slots:
    void onCreateSessionResponse(uint code, const QVariantMap &results);
    void onListResponse(uint code, const QVariantMap &results);
    void onBindResponse(uint code, const QVariantMap &results);
    void onActivated(const QDBusObjectPath &session, const QString &shortcutId,
                     qulonglong timestamp, const QVariantMap &options);
    void onDeactivated(const QDBusObjectPath &session, const QString &shortcutId,
                       qulonglong timestamp, const QVariantMap &options);
    void onShortcutsChanged(const QDBusObjectPath &session, const ShortcutList &shortcuts);

  private slots:
    void onResponseMessage(const QDBusMessage &message);
    void onActivatedMessage(const QDBusMessage &message);
    void onDeactivatedMessage(const QDBusMessage &message);
    void onShortcutsChangedMessage(const QDBusMessage &message);
    void onPortalOwnerChanged(const QString &service, const QString &oldOwner,
                              const QString &newOwner);
    void checkConnection();

  private:
    enum class Pending { CreateSession, List, Bind };
    QDBusConnection connection() const;
    QString requestPath(const QString &token) const;
    // Connects the Response of the request `token` before the call is sent.
    void expectResponse(const QString &token, Pending kind);
    void forgetRequests();
    void bindShortcuts();
    // The portal or the connection went away: no session any more.
    void dropSession(const QString &why);
    void watchPortal();

    bool connectionOpened_ = false;
    bool registeredWithHost_ = false;
    bool subscribed_ = false;
    bool underHyprland_ = false;
    QString sessionHandle_;
    QString requestedTrigger_;
    QString boundTrigger_;
    // A binding is wanted (start() ran, stop() did not): rebind when the
    // portal or the connection comes back.
    bool wanted_ = false;
    bool connectionLost_ = false;
    QHash<QString, Pending> pending_; // request path -> answer expected
    QDBusServiceWatcher *watcher_ = nullptr;
    QTimer health_;
};
