// PttManager turns the key events of its backends into transmit start and
// stop on the core, in hold or toggle mode. The window owns it; the window's
// own button, the tray and the control FIFO key the core directly instead.
#pragma once
#include <QList>
#include <QObject>
#include <QString>

class PttBackend;
class Station;

enum class PttMode { Hold = 0, Toggle = 1 };

class PttManager : public QObject {
    Q_OBJECT
  public:
    // `station` may be null or without a core: key events are then ignored.
    explicit PttManager(Station *station, QObject *parent = nullptr);
    ~PttManager() override;

    // Takes `backend` as a child, appends it and connects its signals.
    void addBackend(PttBackend *backend);
    // The first backend whose id() is `id`, or null.
    PttBackend *backend(const QString &id) const;
    const QList<PttBackend *> &backends() const { return backends_; }

    PttMode mode() const { return mode_; }
    void setMode(PttMode mode) { mode_ = mode; }
    int heldCount() const { return heldCount_; }
    bool latched() const { return latched_; }

    // The end: un-keys ("shutting down"), stops every backend and lets go of
    // the station. Run it before the core is freed; the destructor runs it when
    // nobody did.
    void shutdown();

    // Reads "ptt/mode" and "ptt/trigger" from the settings store and starts,
    // keeps or stops the portal backend. Nothing in screenshot mode.
    void applyPttSettings();

  signals:
    void backendLost(const QString &backendId, const QString &why);
    void triggerChanged(const QString &backendId, const QString &human);

  public slots:
    void onBackendPressed();
    void onBackendReleased();
    void onBackendLost(const QString &why);

  private:
    // Clears the key state and stops a transmission; logs the un-key with
    // `reason` when the key was in use. Returns whether it was.
    bool unkey(const char *reason);

    Station *station_ = nullptr;
    QList<PttBackend *> backends_;
    PttMode mode_ = PttMode::Hold;
    int heldCount_ = 0;
    bool latched_ = false;
};
