// PttBackend: one source of desktop-wide push-to-talk key events. The
// manager applies the user's mode (hold or toggle) to what a backend reports.
#pragma once
#include <QObject>
#include <QString>

// What a backend's probe found: `state` 0 ready, 1 needs attention, 2
// unavailable, and `finding`, the backend's own code for what it found,
// which whoever shows the status puts into words.
struct PttBackendStatus {
    int state = 2;
    int finding = 0;
};

class PttBackend : public QObject {
    Q_OBJECT
  public:
    explicit PttBackend(QObject *parent = nullptr) : QObject(parent) {}
    ~PttBackend() override = default;

    // Stable identifier, compared exactly.
    virtual QString id() const = 0;
    // Translated human name.
    virtual QString displayName() const = 0;
    // Looks, touches nothing and binds nothing.
    virtual PttBackendStatus probe() = 0;
    // Begins binding the key `trigger`; false when that cannot even begin.
    // The desktop's answer arrives later through the signals.
    virtual bool start(const QString &trigger) = 0;
    // Releases whatever start() set up; harmless when nothing is set up.
    virtual void stop() = 0;
    // The key that is bound now, for people to read.
    virtual QString boundTrigger() const { return QString(); }
    virtual bool isBound() const { return !boundTrigger().isEmpty(); }

  signals:
    void pressed();
    void released();
    // `why` is a translated sentence for the user.
    void lost(const QString &why);
    void triggerChanged(const QString &human);
};
