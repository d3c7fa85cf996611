// Lookups an attempt can walk away from.
#include "link/internal/resolve.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

// The counters live outside the job so that the test can read them after the job is deleted.
struct SlowJob {
    int sleep_ms;
    std::atomic<int> *finished;
    std::atomic<int> *released;
};

void slow_run(void *p) {
    auto *j = (SlowJob *)p;
    std::this_thread::sleep_for(std::chrono::milliseconds(j->sleep_ms));
    (*j->finished)++;
}

// Deletes the job, so a job that may be cancelled has to come from new.
void slow_release(void *p) {
    auto *j = (SlowJob *)p;
    (*j->released)++;
    delete j;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST(RunCancellable, CancelledWaitReturnsAtOnceAndTheHelperCleansUpLater) {
    // Static because the helper thread outlives the cancelled call and could still write to the
    // counters after this test has given up waiting.
    static std::atomic<int> finished{0}, released{0};
    std::atomic<int> cancel{0};
    auto *job = new SlowJob{1500, &finished, &released};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = 1;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_cancellable(slow_run, slow_release, job, &cancel), -1);
    // Cancel comes at 100 ms and the job sleeps 1500, so returning under 0.45 s shows that the
    // wait was abandoned, not completed.
    EXPECT_LT(seconds_since(t0), 0.45);
    canceller.join();
    EXPECT_EQ(released.load(), 0);
    // Up to 3 seconds, enough for the roughly 1.4 that the helper still sleeps.
    for (int i = 0; i < 300 && released.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(released.load(), 1);
}

TEST(RunCancellable, FinishedJobBelongsToTheCaller) {
    std::atomic<int> finished{0}, released{0}, cancel{0};
    // On the stack, which works because a job that finishes is not released by run_cancellable;
    // slow_release would delete it.
    SlowJob job{50, &finished, &released};
    EXPECT_EQ(run_cancellable(slow_run, slow_release, &job, &cancel), 0);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(released.load(), 0);
}

TEST(ResolveIpv4, AddressLiteral) {
    std::atomic<int> cancel{0};
    addrinfo *res = nullptr;
    ASSERT_EQ(resolve_ipv4("127.0.0.1", 5300, SOCK_DGRAM, &cancel, &res), 0);
    ASSERT_NE(res, nullptr);
    auto *a = (sockaddr_in *)res->ai_addr;
    // The port is passed in host order and stored in network order. The caller frees the result.
    EXPECT_EQ(ntohs(a->sin_port), 5300);
    EXPECT_EQ(ntohl(a->sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(res->ai_socktype, SOCK_DGRAM);
    freeaddrinfo(res);
}
