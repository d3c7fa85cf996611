/*
 * Runs the core on one thread that cycles through queued calls, a service pass and a poll() on the
 * core's descriptors plus an eventfd. call() queues a pointer to a job, wakes the poll through the
 * eventfd and sleeps until the job is marked done. The mutex guards the job list and the done
 * marks, and is released while a job runs. The change flag needs no lock, as it belongs to the
 * core's thread.
 */
#include "shell/core_thread.h"

#include "base/clock.h"
#include "base/log.h"
#include "core/app.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

CoreThread::CoreThread(rlv_app *core) : core_(core) {}

CoreThread::~CoreThread() {
    stop();
    if (wake_fd_ >= 0) close(wake_fd_);
}

bool CoreThread::start(PassHook hook) {
    if (running() || !core_) return false;
    // Created once and kept across stop() and a new start(); the destructor closes it.
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        log_err("core thread: no wake-up descriptor (%d)", errno);
        return false;
    }
    hook_ = std::move(hook);
    stopping_ = false;
    // Installed before the thread exists, because its first pass may already report a change.
    core_->on_change = &CoreThread::onCoreChange;
    core_->on_change_ctx = this;
    thread_ = std::thread([this] { run(); });
    id_ = thread_.get_id();
    return true;
}

void CoreThread::stop() {
    if (!running()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    id_ = {};
    if (core_->on_change_ctx == this) {
        core_->on_change = nullptr;
        core_->on_change_ctx = nullptr;
    }
}

bool CoreThread::onCoreThread() const {
    return running() && std::this_thread::get_id() == id_;
}

void CoreThread::onCoreChange(void *ctx) {
    static_cast<CoreThread *>(ctx)->changed_ = true;
}

void CoreThread::wake() {
    const uint64_t one = 1;
    ssize_t n;
    // The eventfd keeps a count, so a wake-up written before the thread reaches poll() is not
    // lost: that poll() returns at once.
    do
        n = write(wake_fd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void CoreThread::call(const std::function<void()> &fn) {
    // On the core's own thread the job has to run directly, since waiting there for itself would
    // never end.
    if (!running() || onCoreThread()) {
        fn();
        return;
    }
    // The job can live on this stack because the function does not return before done is set.
    Job job{&fn};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    lock.unlock();
    wake();
    lock.lock();
    done_.wait(lock, [&] { return job.done; });
}

bool CoreThread::runJobs() {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
        Job *job = jobs_.front();
        jobs_.pop_front();
        // Released during the job so that other threads can queue theirs; the loop picks those up
        // too.
        lock.unlock();
        (*job->fn)();
        lock.lock();
        job->done = true;
        done_.notify_all();
    }
    // Looked at only once the list is empty, so jobs queued ahead of a stop still run and their
    // callers are released.
    return !stopping_;
}

void CoreThread::warnRunaway(int passes, const struct pollfd *wanted, int count) {
    struct pollfd probe[16];
    const int n = std::min(count, 16);
    for (int i = 0; i < n; i++)
        probe[i] = {wanted[i].fd, POLLIN | POLLOUT, 0};
    char list[16 * 32] = "";
    size_t used = 0;
    if (n > 0 && poll(probe, (nfds_t)n, 0) >= 0)
        for (int i = 0; i < n && used < sizeof list; i++)
            used += (size_t)snprintf(list + used, sizeof list - used, " fd=%d revents=0x%x",
                                     probe[i].fd, (unsigned)probe[i].revents);
    log_warn("CoreLoop: %d service passes in %lld ms — possible level-triggered runaway.%s", passes,
             100LL, list);
}

void CoreThread::run() {
    pthread_setname_np(pthread_self(), "relvane-core");
    bool quit = false;
    int64_t window_start = 0;
    int window_passes = 0;
    bool warned = false;
    while (runJobs()) {
        Pass pass;
        if (!quit) {
            app_service(core_);
            passes_.fetch_add(1, std::memory_order_relaxed);
            if (core_->quit_requested) quit = pass.quit = true;
        }
        // Also picks up a change reported by a job that runJobs() ran just before.
        pass.changed = changed_;
        changed_ = false;
        if (hook_) hook_(pass);

        struct pollfd fds[17];
        // Slot 0 is the wake-up descriptor and up to 16 of the core's follow, hence the fds + 1
        // and count - 1 below.
        fds[0] = {wake_fd_, POLLIN, 0};
        int count = 1;
        int timeout = -1; // after a quit only calls and the stop wake the thread
        const int64_t now = rlv_now_ms();
        if (!quit) {
            count += app_wanted_fds(core_, fds + 1, 16);
            // A deadline 40 ms ahead gives 40, one already past gives 0 and one 3000 ms ahead
            // gives 1000.
            timeout = (int)std::clamp<int64_t>(app_next_deadline(core_, now) - now, 0, 1000);
        }
        // A descriptor the pass leaves ready would spin the thread: say so
        // once, with what the watched descriptors hold.
        if (now - window_start > 100) {
            window_start = now;
            window_passes = 1;
            warned = false;
        } else if (++window_passes > 200 && !warned) {
            warned = true;
            warnRunaway(window_passes, fds + 1, count - 1);
        }
        if (poll(fds, (nfds_t)count, timeout) > 0 && (fds[0].revents & POLLIN)) {
            // One read takes the whole count: after three wake-ups it returns 3 and leaves 0, and
            // the next runJobs() runs all three jobs.
            uint64_t value;
            (void)!read(wake_fd_, &value, sizeof value);
        }
    }
}
