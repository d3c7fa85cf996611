/*
 * Runs one certificate enrolment at a time on a worker thread and moves phase_ on by its result.
 * start() copies the config and launches the thread, which posts status and text back as a queued
 * call; finished() then joins the thread and picks the next phase. While the sysop's approval is
 * pending, the again_ timer calls start() with the stored config. generation_ ties a result to the
 * run that made it.
 */
#include "shell/enroll_job.h"

#include <QDateTime>
#include <QMetaObject>

namespace {

// The day is that of the local time zone, so it can differ from the UTC date.
QString dateText(time_t t) {
    return QDateTime::fromSecsSinceEpoch((qint64)t).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

EnrollJob::EnrollJob(QObject *parent) : QObject(parent) {
    again_.setSingleShot(true);
    connect(&again_, &QTimer::timeout, this, [this]() { start(cfg_); });
}

EnrollJob::~EnrollJob() {
    again_.stop();
    // Set before the join, so that the wait is for a cancelled run. The thread uses cancel_ and
    // posts to this object, so it must be over before the members go.
    cancel_.store(1);
    join();
}

void EnrollJob::join() {
    if (thread_.joinable()) thread_.join();
}

void EnrollJob::start(const rlv_config &cfg) {
    // Asking lasts until finished() or stop() runs, so a second start() neither replaces the
    // thread nor changes the config in use.
    if (phase_ == Phase::Asking) return;
    again_.stop();
    join(); // a finished thread whose result was delivered already
    cfg_ = cfg;
    host_ = QString::fromUtf8(cfg_.reflector);
    call_ = QString::fromUtf8(cfg_.callsign);
    detail_.clear();
    // Reset only after join(), when no earlier thread can be reading it any more.
    cancel_.store(0);
    const int generation = ++generation_;
    phase_ = Phase::Asking;
    emit phaseChanged(phase_);
    // The thread works on its own copy; the result comes back as a queued
    // call, dropped when the job was stopped or started anew meanwhile.
    const rlv_config copy = cfg_;
    thread_ = std::thread([this, copy, generation]() {
        rlv_enroll_result result;
        enroll_run(&copy, &cancel_, &result);
        const int status = result.status;
        const QString text = QString::fromUtf8(result.text);
        QMetaObject::invokeMethod(
            this, [this, status, text, generation]() { finished(status, text, generation); },
            Qt::QueuedConnection);
    });
}

void EnrollJob::stop() {
    again_.stop();
    // A result may already be queued when the thread is joined. If run 3 is stopped, the number
    // becomes 4, and the queued call carrying 3 returns at the first line of finished().
    ++generation_;
    cancel_.store(1);
    join();
    // Forgotten here, so a failure in the next enrolment counts as a failure and not as part of
    // the old wait.
    was_pending_ = false;
    if (phase_ != Phase::Idle) {
        phase_ = Phase::Idle;
        emit phaseChanged(phase_);
    }
}

void EnrollJob::finished(int status, const QString &text, int generation) {
    if (generation != generation_) return;
    // Posting the result is the thread's last step, so this wait is short.
    join();
    detail_ = text;
    switch (status) {
    case ENROLL_STORED:
    case ENROLL_HAVE:
        was_pending_ = false;
        phase_ = Phase::Stored;
        emit phaseChanged(phase_);
        emit certificateStored();
        return;
    case ENROLL_PENDING:
        was_pending_ = true;
        phase_ = Phase::Waiting;
        break;
    case ENROLL_FAILED:
        // A network hiccup during a long wait is no reason to stop asking.
        phase_ = was_pending_ ? Phase::Waiting : Phase::Failed;
        break;
    default:
        was_pending_ = false;
        phase_ = Phase::Failed;
        break;
    }
    // Single shot: each new ask comes from the result before it, so asks cannot overlap.
    if (phase_ == Phase::Waiting) again_.start(ask_again_ms_);
    emit phaseChanged(phase_);
}

QString EnrollJob::phaseText() const {
    switch (phase_) {
    case Phase::Idle:
        return QString();
    case Phase::Asking:
        // Asking again during a wait changes nothing the user should see.
        if (!was_pending_) return tr("Asking %1 for a certificate for %2 …").arg(host_, call_);
        [[fallthrough]];
    case Phase::Waiting:
        return tr("Waiting for the sysop of %1 to approve %2").arg(host_, call_);
    case Phase::Stored:
        return tr("Certificate for %1 stored").arg(call_);
    case Phase::Failed:
        return tr("No certificate: %1").arg(detail_);
    }
    return QString();
}

QString EnrollJob::stateText(const rlv_cert_state &state) {
    switch (state.kind) {
    case CERT_VALID:
        return tr("Certificate valid until %1 (the reflector renews it after two thirds of its "
                  "life, from %2)")
            .arg(dateText(state.not_after), dateText(state.renew_after));
    case CERT_PENDING:
        return tr("Certificate request waiting for the sysop of %1 since %2")
            .arg(QString::fromUtf8(state.host), dateText(state.since));
    case CERT_EXPIRED:
        return tr("Certificate expired on %1").arg(dateText(state.not_after));
    case CERT_UNUSABLE:
        return tr("Certificate not usable: %1").arg(QString::fromUtf8(state.reason));
    default:
        return tr("No certificate");
    }
}

// Reads on the calling thread; CertificateReader calls it from its worker to keep that time off
// the window.
QString EnrollJob::stateText(const rlv_config &cfg) {
    rlv_cert_state state;
    cert_state_read(&cfg, &state);
    return stateText(state);
}

bool EnrollJob::configReady(const rlv_config &cfg, QString *why) {
    char text[512] = "";
    // A result of 0 means the config is complete. `why` may be null and is left untouched on
    // success.
    if (enroll_check_config(&cfg, text, sizeof text) == 0) return true;
    if (why) *why = QString::fromUtf8(text);
    return false;
}
