/*
 * Runs the reflector simulator as a child process and drives a client core against it from the
 * test's own thread. Commands go to the child's stdin, while a reader thread splits its stdout
 * into lines and appends them to a vector that the waiting and counting calls scan from the start
 * under one mutex. The PKI helpers are meant to run first, since the server and the client are
 * both given directories that those helpers fill. The client has no thread: its core moves on only
 * inside the service loop.
 */
#include "tests/link/sim_harness.h"

#include "base/clock.h"
#include "core/app_link.h"
#include "link/internal/link_record.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef REFLECTOR_SIM
#error "REFLECTOR_SIM must name the simulator binary"
#endif

// Read straight from the steady clock, so timeouts here keep running whatever time a test sets
// with clock_set_fake.
static int64_t real_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A null in_fd leaves the child's stdin inherited; a null out_fd sends its stdout to /dev/null. A
// failed exec is not reported here: it shows up as exit status 127.
static pid_t spawn(const std::vector<std::string> &args, int *in_fd, int *out_fd) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2
    // lose the flag and survive. Otherwise the child would hold the write end of its own stdin and
    // never see its end.
    if (in_fd && pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
    if (out_fd && pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (in_fd) dup2(in_pipe[0], 0);
        if (out_fd)
            dup2(out_pipe[1], 1);
        else {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(127);
    }
    if (in_fd) {
        close(in_pipe[0]);
        *in_fd = in_pipe[1];
    }
    // The parent has to drop its write end, or reads from the pipe would never return 0 after the
    // child has gone.
    if (out_fd) {
        close(out_pipe[1]);
        *out_fd = out_pipe[0];
    }
    return pid;
}

int sim_make_pki(const std::string &dir, const std::vector<std::string> &calls,
                 const std::vector<std::string> &options) {
    std::vector<std::string> args = {REFLECTOR_SIM, "pki", dir};
    args.insert(args.end(), calls.begin(), calls.end());
    args.insert(args.end(), options.begin(), options.end());
    pid_t pid = spawn(args, nullptr, nullptr);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, any other its exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void sim_copy_client_pki(const std::string &sim_pki, const std::string &pki_dir,
                         const std::string &call) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(pki_dir, ec);
    fs::permissions(pki_dir, fs::perms::owner_all, ec);
    for (const char *ext : {".crt", ".key"})
        fs::copy_file(sim_pki + "/" + call + ext, pki_dir + "/" + call + ext,
                      fs::copy_options::overwrite_existing, ec);
    fs::permissions(pki_dir + "/" + call + ".key", fs::perms::owner_read | fs::perms::owner_write,
                    ec);
}

// Port 0 lets the kernel choose, so the number is read back from the first output line, awaited
// for up to 10 s. A line starting "listening tcp=5300" sets port to 5300.
Sim::Sim(const std::string &pki, const std::vector<std::string> &args) {
    // Applies to the whole process: a write to a simulator that has already exited then fails
    // instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv = {REFLECTOR_SIM, "serve", "--pki", pki, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, &in_fd_, &out_fd_);
    if (pid_ < 0) return;
    thread_ = std::thread([this] { reader(); });
    std::string first;
    for (int64_t end = real_ms() + 10000; real_ms() < end;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!lines_.empty()) {
                first = lines_.front();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    size_t at = first.find("tcp=");
    if (first.rfind("listening ", 0) == 0 && at != std::string::npos)
        port = atoi(first.c_str() + at + 4);
}

// The child gets 100 waits of 20 ms, about 2 s, to quit before it is killed. It must be gone
// before the join, because the reader ends only when the pipe does, and out_fd_ is closed last so
// that the reader never uses a closed descriptor.
Sim::~Sim() {
    if (pid_ > 0) {
        cmd("quit");
        int status = 0;
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Marks the child as reaped, so the kill below cannot hit a process that has since
                // been given the same id.
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (in_fd_ >= 0) close(in_fd_);
    if (thread_.joinable()) thread_.join();
    if (out_fd_ >= 0) close(out_fd_);
}

// A line can be split over several reads, so the unfinished rest stays in partial until its
// newline arrives.
void Sim::reader() {
    std::string partial;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        partial.append(buf, (size_t)n);
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
    }
}

void Sim::cmd(const std::string &line) {
    std::string l = line + "\n";
    ssize_t w = write(in_fd_, l.data(), l.size());
    (void)w;
}

// Plain substring tests, not JSON parsing: the event must be written without a space after the
// colon.
static bool matches(const std::string &line, const std::string &name,
                    const std::vector<std::string> &needles) {
    if (line.find("\"event\":\"" + name + "\"") == std::string::npos) return false;
    for (auto &n : needles)
        if (line.find(n) == std::string::npos) return false;
    return true;
}

// Lines are never removed, so a second wait for the same event returns the same earliest match;
// count_events tells repeats apart.
std::string Sim::wait_event(const std::string &name, const std::vector<std::string> &needles,
                            int timeout_ms) {
    int64_t end = real_ms() + timeout_ms;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &l : lines_)
                if (matches(l, name, needles)) return l;
        }
        // Checked after the scan, so even a timeout of 0 looks once.
        if (real_ms() >= end) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Sim::count_events(const std::string &name, const std::vector<std::string> &needles) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto &l : lines_)
        if (matches(l, name, needles)) n++;
    return n;
}

std::string Sim::all_events() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (auto &l : lines_)
        s += l + "\n";
    return s;
}

// Takes the first occurrence of the key and gives "" when there is none. From {"tg":[9,91],"n":3}
// the key tg gives [9,91], as commas inside brackets do not end the value, and n gives 3.
std::string json_field(const std::string &line, const std::string &key) {
    std::string k = "\"" + key + "\":";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    if (line[at] == '"') {
        std::string out;
        for (size_t i = at + 1; i < line.size() && line[i] != '"'; i++) {
            if (line[i] == '\\' && i + 1 < line.size()) i++;
            out += line[i];
        }
        return out;
    }
    size_t end = at;
    int depth = 0;
    while (end < line.size()) {
        char c = line[end];
        if (c == '[') depth++;
        if (c == ']') depth--;
        if ((c == ',' || c == '}') && depth == 0) break;
        end++;
        if (depth == 0 && c == ']') break;
    }
    return line.substr(at, end - at);
}

Client::Client(const std::string &pki_dir, int port, const std::string &call) {
    config_defaults(&cfg);
    snprintf(cfg.callsign, sizeof cfg.callsign, "%s", call.c_str());
    snprintf(cfg.reflector, sizeof cfg.reflector, "127.0.0.1");
    cfg.port = port;
    snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s", pki_dir.c_str());
    cfg.status_file[0] = '\0';
    cfg.latitude = 51.0543;
    cfg.longitude = 13.7373;
    snprintf(cfg.location, sizeof cfg.location, "Dresden \"Neustadt\"");
    cfg.default_tg = 91;
    cfg.monitored.count = config_parse_tg_list("2600, 9", cfg.monitored.entries);
    core = app_new(&cfg);
}

Client::~Client() {
    if (core) app_free(core);
}

void Client::connect() {
    app_link_connect(core);
}

// Each turn services first, then asks done, then looks at the time, so there is always one pass
// and success wins over a timeout.
bool Client::run_until(const std::function<bool()> &done, int timeout_ms) {
    int64_t end = real_ms() + timeout_ms;
    for (;;) {
        app_service(core);
        if (done()) return true;
        if (real_ms() >= end) return false;
        pollfd fds[8];
        int n = app_wanted_fds(core, fds, 8);
        int64_t now = rlv_now_ms();
        int64_t wait = app_next_deadline(core, now) - now;
        // At most 20 ms, because done may depend on simulator output, which wakes none of these
        // descriptors. An overdue deadline becomes 0, since poll takes a negative timeout as
        // endless.
        if (wait > 20) wait = 20;
        if (wait < 0) wait = 0;
        poll(fds, (nfds_t)n, (int)wait);
    }
}

void Client::run_for(int ms) {
    run_until([] { return false; }, ms);
}

bool Client::connected() const {
    return core->link->connected != 0;
}
int Client::state() const {
    return core->link->state;
}
std::string Client::state_text() const {
    return core->link->state_text;
}
