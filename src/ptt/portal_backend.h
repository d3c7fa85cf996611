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
#include "ptt/portal_session.h"
#include "ptt/portal_types.h"
#include "ptt/ptt_backend.h"

#include <QDBusObjectPath>
#include <QTimer>
#include <QVariantMap>

class PortalShortcutsProxy;
class QDBusConnection;
class QDBusServiceWatcher;

class PortalBackend : public PttBackend {
    Q_OBJECT
  public:
    static const char *const kConnectionName; // "relvane-ptt-portal"
    static const char *const kAppId;          // "Relvane"

    // What probe() finds, in the order it looks.
    enum Finding : int {
        NoSessionBus = 1,
        NoPortal,       // no global-shortcuts portal answers
        NoDesktopEntry, // the portal cannot tell which application we are
        Ready,
    };

    explicit PortalBackend(QObject *parent = nullptr);
    ~PortalBackend() override;

    QString id() const override;
    QString displayName() const override;
    PttBackendStatus probe() override;
    bool start(const QString &trigger) override;
    void stop() override;
    QString boundTrigger() const override;
    bool isBound() const override;

    QString sessionHandle() const;
    bool underHyprland() const { return underHyprland_; }
    // How often the dedicated connection is checked while it is open.
    void setHealthInterval(int ms) { health_.setInterval(ms); }

    // The trigger description for "ptt" in a portal answer, or "".
    static QString triggerDescriptionOf(const QVariantMap &results);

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
    void onCallFailed(PortalSession::Step step, const QString &error);
    void onPortalOwnerChanged(const QString &service, const QString &oldOwner,
                              const QString &newOwner);
    void checkConnection();

  private:
    QDBusConnection connection() const;
    void subscribe();
    void bindShortcuts();
    // Ends the session: closed with the portal when `tellPortal`, else only
    // forgotten (the portal or the connection is gone).
    void endSession(bool tellPortal);
    // A session is open, or its requests are on their way.
    bool sessionLive() const;
    // The portal or the connection went away: no session any more.
    void dropSession(const QString &why);
    void watchPortal();

    bool connectionOpened_ = false;
    bool registeredWithHost_ = false;
    bool subscribed_ = false;
    bool underHyprland_ = false;
    PortalSession *session_ = nullptr;     // the current session's requests
    PortalShortcutsProxy *keys_ = nullptr; // key signals on the dedicated connection
    QString requestedTrigger_;
    QString boundTrigger_;
    // A binding is wanted (start() ran, stop() did not): rebind when the
    // portal or the connection comes back.
    bool wanted_ = false;
    bool connectionLost_ = false;
    QDBusServiceWatcher *watcher_ = nullptr;
    QTimer health_;
};
