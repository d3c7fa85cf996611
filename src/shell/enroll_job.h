// EnrollJob runs the enrolment (link/enroll.h) for the window: off the GUI
// thread, one at a time, asking again every two minutes while the request
// waits for the sysop, and reporting each outcome as a signal on the GUI
// thread. Also the words for the certificate's state, for the connection
// bar's tooltip and the preferences.
#pragma once
#include "base/config.h"
#include "link/enroll.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <thread>

class EnrollJob : public QObject {
    Q_OBJECT
  public:
    enum class Phase { Idle, Asking, Waiting, Stored, Failed };
    static constexpr int kAskAgainMs = 120000;

    explicit EnrollJob(QObject *parent = nullptr);
    // Cancels a running enrolment and waits for it (a fraction of a second).
    ~EnrollJob() override;

    // Starts an enrolment with a copy of `cfg` unless one is running. Asks
    // again by itself every askAgainMs() while the answer is "waiting for the
    // sysop" (and after a network failure during such a wait).
    void start(const rlv_config &cfg);
    // Cancels the running enrolment and the next ask; back to Idle.
    void stop();

    Phase phase() const { return phase_; }
    // The outcome's text from the link (why it failed), empty otherwise.
    QString detail() const { return detail_; }
    QString host() const { return host_; }
    QString callsign() const { return call_; }
    void setAskAgainMs(int ms) { ask_again_ms_ = ms; }
    int askAgainMs() const { return ask_again_ms_; }

    // "Waiting for the sysop of HOST to approve CALL" and the like: one line
    // for the current phase, empty when Idle.
    QString phaseText() const;

    // The certificate's state in words, e.g. "Certificate valid until
    // 2027-12-15 (the reflector renews it after two thirds of its life, from
    // 2027-08-16)", "Certificate request waiting for the sysop of HOST since
    // DATE", "No certificate".
    static QString stateText(const rlv_cert_state &state);
    // The same, read from the files of `cfg`.
    static QString stateText(const rlv_config &cfg);
    // Whether `cfg` has what a request needs (call sign, e-mail address);
    // otherwise `why` says what is missing.
    static bool configReady(const rlv_config &cfg, QString *why);

  signals:
    void phaseChanged(EnrollJob::Phase phase);
    // The certificate is stored: the link can log in now.
    void certificateStored();

  private:
    void finished(int status, const QString &text, int generation);
    void join();

    Phase phase_ = Phase::Idle;
    QString detail_, host_, call_;
    rlv_config cfg_{};
    std::thread thread_;
    std::atomic<int> cancel_{0};
    int generation_ = 0;
    bool was_pending_ = false;
    int ask_again_ms_ = kAskAgainMs;
    QTimer again_;
};
