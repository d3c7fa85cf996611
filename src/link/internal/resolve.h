// Name lookups that a cancelled attempt does not have to wait for. The
// resolver library cannot be interrupted, so each lookup runs on a detached
// helper thread; the attempt waits for it in slices and, when cancelled,
// walks away and lets the helper clean up after itself.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct addrinfo;

// Runs fn(arg) on a detached thread and waits until it finishes or *cancel is
// set (looked at every 200 ms). Returns 0 when fn finished (arg is the
// caller's again), -1 when cancelled (release(arg) runs once fn is done).
// When no thread can be started, fn runs in the caller.
int run_cancellable(void (*fn)(void *), void (*release)(void *), void *arg,
                    const std::atomic<int> *cancel);

// IPv4 addresses of host:port for `socktype`. 0 with *out set (free with
// freeaddrinfo), a getaddrinfo error code (> 0 or < 0) on failure, or
// RESOLVE_CANCELLED.
#define RESOLVE_CANCELLED 1000000
int resolve_ipv4(const char *host, uint16_t port, int socktype, const std::atomic<int> *cancel,
                 addrinfo **out);

// The SRV target of "_svxreflector._tcp.<host>": 0 found, -1 none,
// RESOLVE_CANCELLED.
int resolve_srv(const char *host, char *target, size_t target_size, uint16_t *port,
                const std::atomic<int> *cancel);
