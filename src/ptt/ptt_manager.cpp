/*
 * Turns press and release signals from the push-to-talk backends into start and stop calls on the
 * station. Hold mode counts the presses that are down, so overlapping backends share one
 * transmission; toggle mode flips a latch on each press and ignores releases. Losing a backend and
 * shutting down go through the same un-key step, which clears count and latch. A null station_
 * marks the state in which key events do nothing.
 */
#include "ptt/ptt_manager.h"

#include "base/log.h"
#include "ptt/ptt_backend.h"
#include "shell/station.h"

#include <QSettings>

// A station without a core is stored as null, so later checks test one pointer only.
PttManager::PttManager(Station *station, QObject *parent)
    : QObject(parent), station_(station && station->hasCore() ? station : nullptr) {}

PttManager::~PttManager() {
    shutdown();
}

void PttManager::shutdown() {
    // Un-keying comes first, while station_ is still set; when the destructor runs this a second
    // time, station_ is null and no stop is sent.
    unkey("shutting down");
    for (PttBackend *b : backends_)
        b->stop();
    station_ = nullptr;
}

void PttManager::addBackend(PttBackend *backend) {
    backend->setParent(this);
    backends_.append(backend);
    connect(backend, &PttBackend::pressed, this, &PttManager::onBackendPressed);
    connect(backend, &PttBackend::released, this, &PttManager::onBackendReleased);
    connect(backend, &PttBackend::lost, this, &PttManager::onBackendLost);
    connect(backend, &PttBackend::triggerChanged, this,
            [this, backend](const QString &human) { emit triggerChanged(backend->id(), human); });
}

PttBackend *PttManager::backend(const QString &id) const {
    for (PttBackend *b : backends_)
        if (b->id() == id) return b;
    return nullptr;
}

void PttManager::onBackendPressed() {
    if (!station_) return;
    if (mode_ == PttMode::Toggle) {
        // The latch flips whether or not the core accepts the start, so after
        // a refused start the next press only clears it.
        latched_ = !latched_;
        station_->keyFromControl(latched_);
        return;
    }
    // With two backends held the count goes 1, 2, 1, 0: the first press starts the transmission
    // and the last release stops it.
    if (++heldCount_ == 1) station_->startTransmit();
}

void PttManager::onBackendReleased() {
    // A release at count 0, such as one that follows unkey(), is dropped; otherwise the count
    // would go to -1 and the next press would not reach 1.
    if (!station_ || mode_ == PttMode::Toggle || heldCount_ <= 0) return;
    if (--heldCount_ == 0) station_->stopTransmit();
}

bool PttManager::unkey(const char *reason) {
    const bool inUse = heldCount_ > 0 || latched_;
    heldCount_ = 0;
    latched_ = false;
    if (station_) {
        // Also ends a transmission another source started: whatever keyed it,
        // nobody can be trusted to release it now.
        station_->stopTransmit();
        if (inUse) log_info("ptt: un-keyed (%s)", reason);
    }
    return inUse;
}

void PttManager::onBackendLost(const QString &why) {
    // sender() is null when the slot is called directly rather than by a signal; the id is then
    // empty.
    auto *b = qobject_cast<PttBackend *>(sender());
    const QString id = b ? b->id() : QString();
    log_warn("ptt: %s lost: %s", id.toLocal8Bit().constData(), why.toLocal8Bit().constData());
    unkey("the push-to-talk control was lost");
    emit backendLost(id, why);
}

void PttManager::applyPttSettings() {
    if (!qEnvironmentVariableIsEmpty("RLV_SCREENSHOT")) return;
    QSettings settings;
    const QString mode =
        settings.value(QStringLiteral("ptt/mode"), QStringLiteral("hold")).toString();
    // Any value other than "toggle" means hold.
    mode_ = mode == QLatin1String("toggle") ? PttMode::Toggle : PttMode::Hold;
    const QString trigger =
        settings.value(QStringLiteral("ptt/trigger"), QStringLiteral("LOGO+grave")).toString();
    PttBackend *portal = backend(QStringLiteral("portal"));
    if (!portal) return;
    // A stored empty trigger turns the keyboard binding off, while a missing key gives the default
    // above.
    if (trigger.isEmpty()) {
        portal->stop();
        return;
    }
    if (portal->isBound()) {
        log_debug("ptt: keyboard binding unchanged (%s), leaving it alone",
                  portal->boundTrigger().toLocal8Bit().constData());
        return;
    }
    if (!portal->start(trigger)) log_warn("ptt: the keyboard binding could not be started");
}
