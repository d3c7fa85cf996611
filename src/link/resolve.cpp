/*
 * Runs blocking name lookups on a detached helper thread, so that a connection attempt can walk
 * away from one when it is cancelled. Each resolve function copies its input into a heap job,
 * passes it to run_cancellable and copies the result out if the lookup finished. The runner's
 * mutex settles who frees the runner and the job: the caller after a finished lookup, the helper
 * after an abandoned one.
 */
#include "link/internal/resolve.h"

#include "link/internal/srv.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <pthread.h>

namespace {

struct Runner {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    void (*fn)(void *) = nullptr;
    void (*release)(void *) = nullptr;
    void *arg = nullptr;
};

void *runner_main(void *p) {
    Runner *r = (Runner *)p;
    r->fn(r->arg);
    std::unique_lock<std::mutex> lock(r->mutex);
    r->done = true;
    if (r->abandoned) {
        // The mutex lives inside the runner, so it must be released before the delete.
        lock.unlock();
        if (r->release) r->release(r->arg);
        delete r;
        return nullptr;
    }
    // Notifying with the lock still held keeps the runner alive for the call: the waiter cannot
    // return and delete it until the mutex is free.
    r->cv.notify_all();
    return nullptr;
}

} // namespace

// On 0 `fn` has run and `arg` is still the caller's. On -1 `arg` belongs to the helper, which may
// still be using it, and the caller must not touch it again.
int run_cancellable(void (*fn)(void *), void (*release)(void *), void *arg,
                    const std::atomic<int> *cancel) {
    Runner *r = new Runner;
    r->fn = fn;
    r->release = release;
    r->arg = arg;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, runner_main, r);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Without a thread the work runs right here, and `cancel` is not looked at until it is
        // done.
        delete r;
        fn(arg);
        return 0;
    }
    std::unique_lock<std::mutex> lock(r->mutex);
    while (!r->done) {
        if (cancel && cancel->load()) {
            r->abandoned = true;
            return -1; // the helper frees r and arg
        }
        // Nothing signals the condition on a cancel, so the wait wakes every 200 ms to read the
        // flag.
        r->cv.wait_for(lock, std::chrono::milliseconds(200));
    }
    lock.unlock();
    delete r;
    return 0;
}

namespace {

struct AddrJob {
    char host[256];
    char port[16];
    int socktype;
    int rc;
    addrinfo *res;
};

void addr_run(void *p) {
    AddrJob *j = (AddrJob *)p;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = j->socktype;
    j->res = nullptr;
    j->rc = getaddrinfo(j->host, j->port, &hints, &j->res);
}

void addr_release(void *p) {
    AddrJob *j = (AddrJob *)p;
    if (j->res) freeaddrinfo(j->res);
    delete j;
}

struct SrvJob {
    char host[256];
    char target[256];
    uint16_t port;
    int rc;
};

void srv_run(void *p) {
    SrvJob *j = (SrvJob *)p;
    j->rc = srv_lookup(j->host, j->target, sizeof j->target, &j->port);
}

void srv_release(void *p) {
    delete (SrvJob *)p;
}

} // namespace

// On a cancel `out` is not written. Otherwise the address list passes to the caller, which is why
// the job is deleted directly: addr_release would free the list too.
int resolve_ipv4(const char *host, uint16_t port, int socktype, const std::atomic<int> *cancel,
                 addrinfo **out) {
    AddrJob *j = new AddrJob{};
    snprintf(j->host, sizeof j->host, "%s", host);
    snprintf(j->port, sizeof j->port, "%u", port);
    j->socktype = socktype;
    if (run_cancellable(addr_run, addr_release, j, cancel) != 0) return RESOLVE_CANCELLED;
    int rc = j->rc;
    *out = j->res;
    delete j;
    return rc;
}

int resolve_srv(const char *host, char *target, size_t target_size, uint16_t *port,
                const std::atomic<int> *cancel) {
    SrvJob *j = new SrvJob{};
    snprintf(j->host, sizeof j->host, "%s", host);
    if (run_cancellable(srv_run, srv_release, j, cancel) != 0) return RESOLVE_CANCELLED;
    int rc = j->rc;
    // The caller's target and port are written only on success, so a failed or cancelled lookup
    // leaves them as they were.
    if (rc == 0) {
        snprintf(target, target_size, "%s", j->target);
        *port = j->port;
    }
    delete j;
    return rc;
}
