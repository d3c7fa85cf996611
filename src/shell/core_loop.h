// CoreLoop runs the core's poll-style service pass inside the Qt event loop:
// wanted descriptors become socket notifiers, the core's deadline a
// single-shot timer, and change reports one coreChanged() at the end of the
// pass that saw them.
#pragma once
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
struct rlv_app;

class CoreLoop : public QObject {
    Q_OBJECT
  public:
    explicit CoreLoop(rlv_app *core);
    ~CoreLoop() override;

    // Wires the timers and the core's change hook as start-up does.
    void attach();
    // Clears the core's change hook and forgets the core (before it is freed).
    void detach();

    QTimer &serviceTimer() { return service_timer_; }
    int notifierCount() const { return notifiers_.size(); }
    bool hasEnabledReadNotifier(int fd) const;
    bool hasEnabledWriteNotifier(int fd) const;
    int lastInterval() const { return last_interval_ms_; }

  signals:
    void coreChanged();
    void quitRequested();
    // Every pass, changed or not (after coreChanged): listeners that need
    // a steady beat ride on the passes instead of waking up on their own.
    void passFinished();

  public slots:
    void serviceOnce();
    void pruneStaleNotifiers();

  private:
    struct Entry {
        int fd = -1;
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        int age = 0;
        bool want_read = false; // asked for in the current pass
        bool want_write = false;
    };
    static void onCoreChange(void *ctx);
    void busyGuard();
    void computeInterval();

    rlv_app *core_ = nullptr;
    QTimer service_timer_;
    QTimer prune_timer_;
    QHash<int, Entry> notifiers_;
    bool changed_pending_ = false;
    bool in_pass_ = false;
    bool pass_again_ = false;
    bool quit_signalled_ = false;
    int pass_count_ = 0;
    qint64 window_start_ = 0;
    bool warned_ = false;
    QElapsedTimer stopwatch_;
    int last_interval_ms_ = -1;
};
