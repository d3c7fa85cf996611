// CoreThread runs the core's service passes on a thread of its own: a plain
// poll on the descriptors the core wants and a wake-up descriptor, until the
// core's next deadline. Nothing the window does (a style sheet rebuilt, a
// dialog opening, a slow bus call) holds a pass up, and no event loop stands
// between a datagram or the sound server's request and the pass.
//
// Everything else reaches the core through call(): the function runs on the
// core's thread between two passes while the caller waits, and a pass
// follows at once. Before start() and after stop() call() runs the function
// where it is called, and the core is the caller's again.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct pollfd;
struct rlv_app;

class CoreThread {
  public:
    // What a pass saw, handed to the pass hook on the core's thread.
    struct Pass {
        bool changed = false; // the core reported a change since the last pass
        bool quit = false;    // the core asks to end the program (once)
    };
    using PassHook = std::function<void(const Pass &)>;

    explicit CoreThread(rlv_app *core);
    ~CoreThread();
    CoreThread(const CoreThread &) = delete;
    CoreThread &operator=(const CoreThread &) = delete;

    // Starts the thread; its first pass runs at once. `hook` runs on the
    // core's thread after every pass and must not wait for the caller's
    // thread (it may post to it).
    bool start(PassHook hook);
    // Ends the thread after the pass or call in progress and joins it.
    void stop();
    bool running() const { return thread_.joinable(); }
    bool onCoreThread() const;

    // Runs `fn` on the core's thread and returns when it has run.
    void call(const std::function<void()> &fn);

    // Passes run so far (for tests and figures).
    uint64_t passes() const { return passes_.load(std::memory_order_relaxed); }

  private:
    struct Job {
        const std::function<void()> *fn = nullptr;
        bool done = false;
    };
    static void onCoreChange(void *ctx);
    void run();
    void warnRunaway(int passes, const struct pollfd *wanted, int count);
    void wake();
    bool runJobs();

    rlv_app *core_;
    PassHook hook_;
    std::thread thread_;
    std::thread::id id_;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Job *> jobs_;
    bool stopping_ = false;
    bool changed_ = false; // core thread only
    std::atomic<uint64_t> passes_{0};
};
