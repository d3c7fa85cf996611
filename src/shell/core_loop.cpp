/*
 * Drives app_service() from the Qt event loop. A socket notifier or the service timer calls
 * serviceOnce(), which runs the pass, asks the core which descriptors it wants, switches the
 * notifiers to match and sets the timer for the next deadline. The core's change hook only sets a
 * flag, which the end of a pass turns into a signal. attach() connects the timers and installs the
 * hook but does not start the service timer, so the first pass has to be called from outside.
 */
#include "shell/core_loop.h"

#include "base/clock.h"
#include "core/app.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <poll.h>

CoreLoop::CoreLoop(rlv_app *core) : core_(core) {}

CoreLoop::~CoreLoop() {
    // Cleared only while the hook still points here, so one that another object has installed
    // since stays in place.
    if (core_ && core_->on_change_ctx == this) {
        core_->on_change = nullptr;
        core_->on_change_ctx = nullptr;
    }
    service_timer_.stop();
    prune_timer_.stop();
    for (Entry &e : notifiers_) {
        if (e.read) e.read->setEnabled(false);
        if (e.write) e.write->setEnabled(false);
        delete e.read;
        delete e.write;
    }
    notifiers_.clear();
}

void CoreLoop::attach() {
    service_timer_.setSingleShot(true);
    service_timer_.setTimerType(Qt::PreciseTimer);
    connect(&service_timer_, &QTimer::timeout, this, &CoreLoop::serviceOnce);
    prune_timer_.setInterval(30000);
    prune_timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&prune_timer_, &QTimer::timeout, this, &CoreLoop::pruneStaleNotifiers);
    prune_timer_.start();
    if (core_) {
        core_->on_change = &CoreLoop::onCoreChange;
        core_->on_change_ctx = this;
    }
}

void CoreLoop::detach() {
    if (core_ && core_->on_change_ctx == this) {
        core_->on_change = nullptr;
        core_->on_change_ctx = nullptr;
    }
    core_ = nullptr;
    service_timer_.stop();
}

void CoreLoop::onCoreChange(void *ctx) {
    // A change reported outside a pass stays marked until the next completed pass emits it.
    static_cast<CoreLoop *>(ctx)->changed_pending_ = true;
}

bool CoreLoop::hasEnabledReadNotifier(int fd) const {
    auto it = notifiers_.constFind(fd);
    return it != notifiers_.constEnd() && it->read && it->read->isEnabled();
}

bool CoreLoop::hasEnabledWriteNotifier(int fd) const {
    auto it = notifiers_.constFind(fd);
    return it != notifiers_.constEnd() && it->write && it->write->isEnabled();
}

// Counts passes in windows of about 100 ms and warns at most once per window, at the 201st pass.
// With a window opened at 500, a pass at 600 still counts in it, and one at 601 opens a new window
// with a count of 1.
void CoreLoop::busyGuard() {
    if (!stopwatch_.isValid()) stopwatch_.start();
    qint64 t = stopwatch_.elapsed();
    if (t - window_start_ <= 100) {
        pass_count_++;
        if (pass_count_ > 200 && !warned_) {
            warned_ = true;
            QString list;
            struct pollfd fds[16];
            int n = 0;
            for (const Entry &e : std::as_const(notifiers_)) {
                if (n == 16) break;
                if ((e.read && e.read->isEnabled()) || (e.write && e.write->isEnabled()))
                    fds[n++] = {e.fd, POLLIN | POLLOUT, 0};
            }
            // The zero timeout makes this a look at the descriptors without waiting; the result
            // shows which of them are ready.
            if (n > 0 && poll(fds, (nfds_t)n, 0) >= 0) {
                for (int i = 0; i < n; i++)
                    list += QStringLiteral(" fd=%1 revents=0x%2")
                                .arg(fds[i].fd)
                                .arg(QString::number(fds[i].revents, 16));
            }
            qWarning("CoreLoop: %d service passes in %lld ms — possible level-triggered runaway.%s",
                     pass_count_, 100LL, qPrintable(list));
        }
    } else {
        window_start_ = t;
        warned_ = false;
        pass_count_ = 1;
    }
}

void CoreLoop::computeInterval() {
    int64_t now = rlv_now_ms();
    int64_t deadline = app_next_deadline(core_, now);
    // Kept within 0 to 1000 ms: a deadline 5000 ms ahead gives a pass after 1000, and one already
    // past gives 0, which fires as soon as the event loop gets to it.
    int64_t interval = deadline - now;
    if (interval > 1000) interval = 1000;
    if (interval < 0) interval = 0;
    // The core's deadline already says how soon audio needs the next pass.
    last_interval_ms_ = (int)interval;
    service_timer_.start((int)interval);
}

void CoreLoop::serviceOnce() {
    if (!core_) return;
    if (in_pass_) {
        // Reached when something inside a pass calls back in here. The running loop then makes one
        // more pass instead of nesting app_service(), however many such calls came.
        pass_again_ = true;
        return;
    }
    in_pass_ = true;
    do {
        pass_again_ = false;
        busyGuard();
        // This pass replaces the one the timer was set for; computeInterval() sets it again. On a
        // quit it stays stopped.
        service_timer_.stop();
        app_service(core_);
        if (core_->quit_requested) {
            in_pass_ = false;
            if (!quit_signalled_) {
                quit_signalled_ = true;
                // Queued, so receivers run from the event loop and not inside this call. The flag
                // keeps it to one signal even if later passes still see the request.
                QMetaObject::invokeMethod(this, &CoreLoop::quitRequested, Qt::QueuedConnection);
            }
            return;
        }
        struct pollfd wanted[16];
        int count = app_wanted_fds(core_, wanted, 16);
        // Notifiers are switched only when the wanted set changes: a pass
        // that leaves it as it was touches none of them.
        for (Entry &e : notifiers_) {
            // Age counts the passes since the core last wanted the descriptor; the next loop puts
            // the wanted ones back to 0.
            e.age++;
            e.want_read = e.want_write = false;
        }
        for (int i = 0; i < count; i++) {
            int fd = wanted[i].fd;
            // Creates the entry when the descriptor is new to the table.
            Entry &e = notifiers_[fd];
            e.fd = fd;
            e.age = 0;
            // The sound server's descriptor may be wanted for writing only.
            if (wanted[i].events & POLLIN) {
                if (!e.read) {
                    e.read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
                    // A new notifier is enabled from birth; switching it off leaves the loop below
                    // as the one place that turns notifiers on.
                    e.read->setEnabled(false);
                    connect(e.read, &QSocketNotifier::activated, this, &CoreLoop::serviceOnce);
                }
                e.want_read = true;
            }
            if (wanted[i].events & POLLOUT) {
                if (!e.write) {
                    e.write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
                    e.write->setEnabled(false);
                    connect(e.write, &QSocketNotifier::activated, this, &CoreLoop::serviceOnce);
                }
                e.want_write = true;
            }
        }
        for (Entry &e : notifiers_) {
            if (e.read && e.read->isEnabled() != e.want_read) e.read->setEnabled(e.want_read);
            if (e.write && e.write->isEnabled() != e.want_write) e.write->setEnabled(e.want_write);
        }
        computeInterval();
    } while (pass_again_);
    // Cleared before the signals go out; otherwise a listener's serviceOnce() would only set
    // pass_again_, which the finished loop no longer reads.
    in_pass_ = false;
    // Emitted at the end of the pass itself, not queued: what the pass
    // changed reaches the window before the event loop runs anything else.
    // Listeners may call into the core; a pass they ask for runs at once.
    if (changed_pending_) {
        // Cleared before the emit, so a change that a listener causes is kept and not wiped
        // afterwards.
        changed_pending_ = false;
        emit coreChanged();
    }
    emit passFinished();
}

void CoreLoop::pruneStaleNotifiers() {
    // A pass walks the table and holds references into it, so nothing may be erased meanwhile.
    if (in_pass_) return;
    for (auto it = notifiers_.begin(); it != notifiers_.end();) {
        // The limit is in passes, not time: at one pass a second it is about ten minutes, and
        // sooner when passes are frequent. Until then an unwanted notifier stays, disabled, for
        // reuse.
        if (it->age > 600) {
            delete it->read;
            delete it->write;
            it = notifiers_.erase(it);
        } else {
            ++it;
        }
    }
}
