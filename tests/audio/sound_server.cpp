/*
 * Runs throwaway PulseAudio servers for the sound tests, along with the child processes and shell
 * commands they need. Starting a server writes its settings and start script into one directory,
 * launches it there and polls its socket until a connection succeeds. SoundServer builds on this
 * with a temporary directory and, unless the microphone is silent, a player feeding a null sink
 * whose monitor acts as the microphone. PULSE_SERVER is process-wide state: it changes only once
 * everything is up, and the destructor puts it back, so nested servers must be destroyed in
 * reverse order.
 */
#include "tests/audio/sound_server.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

// Leaves `path` untouched when nothing executable is found.
bool find_program(const char *name, std::string *path) {
    const char *env = getenv("PATH");
    std::string dirs = env ? env : "/usr/bin:/bin";
    size_t start = 0;
    // For "/a:/b" (size 5), `start` goes 0, 3, 6: the last entry has no colon, so `end` becomes 5
    // and the next start ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            *path = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// args[0] must be a path, since posix_spawn does not search PATH. The caller owns the child and
// has to reap it, normally through stop_process or stop_recorder.
pid_t spawn(const std::vector<std::string> &args, const std::string &log_path,
            const std::vector<std::string> &env) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // This environment, with the given variables replaced or added.
    std::vector<char *> envp;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        // The length includes the '=', so "HOME=/x" gives 5 and is replaced only by an entry
        // starting "HOME=", not by "HOMEDIR=".
        const size_t len = eq ? (size_t)(eq - *e) + 1 : strlen(*e);
        bool replaced = false;
        for (const auto &v : env)
            replaced = replaced || v.compare(0, len, *e, len) == 0;
        if (!replaced) envp.push_back(*e);
    }
    for (const auto &v : env)
        envp.push_back(const_cast<char *>(v.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Append mode lets several children share one log, as the two pacat processes do, without
    // overwriting each other. Descriptor 2 is duplicated afterwards because it copies whatever 1
    // refers to by then.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave `pid` unspecified on failure, hence the
    // reset to -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Sends `sig`, then waits up to 3 s for the process to go, then SIGKILL.
static void stop_with(pid_t pid, int sig) {
    // A failed spawn arrives here as -1, and kill would take -1 as every process it may signal and
    // 0 as the whole process group.
    if (pid <= 0) return;
    kill(pid, sig);
    for (int i = 0; i < 300; i++) {
        // Success here also reaps the child, so its pid must not be used again.
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void stop_process(pid_t pid) {
    stop_with(pid, SIGTERM);
}

void stop_recorder(pid_t pid) {
    stop_with(pid, SIGINT);
}

int output_lines(const std::string &cmd) {
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return -1;
    int n = 0;
    char line[512];
    while (fgets(line, sizeof line, p))
        n++;
    // popen succeeds once a shell starts, so a missing program shows only in the exit status. Any
    // non-zero status gives -1, even if lines were printed.
    return pclose(p) == 0 ? n : -1;
}

// The exit status is dropped: an empty result can mean a failure or simply no output.
std::string command_output(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char line[512];
    while (fgets(line, sizeof line, p))
        out += line;
    pclose(p);
    return out;
}

pid_t start_pulseaudio(const std::string &dir, const std::vector<std::string> &modules,
                       const std::vector<std::string> &commands) {
    std::string pulseaudio;
    if (!find_program("pulseaudio", &pulseaudio)) return -1;
    chmod(dir.c_str(), 0700);
    const std::string socket = dir + "/pulse/native";
    // With any old socket gone, the polling below can only reach one created after this point.
    unlink(socket.c_str());
    // The server's own default of 256 descriptors runs out near 60 null
    // sinks; tests load more than that.
    mkdir((dir + "/.config").c_str(), 0700);
    mkdir((dir + "/.config/pulse").c_str(), 0700);
    // The server finds this file because its HOME is set to `dir` below. If it cannot be written,
    // startup goes on with the default limit.
    if (FILE *conf = fopen((dir + "/.config/pulse/daemon.conf").c_str(), "w")) {
        fprintf(conf, "rlimit-nofile = 4096\n");
        fclose(conf);
    }
    const std::string script = dir + "/server.pa";
    {
        FILE *f = fopen(script.c_str(), "w");
        if (!f) return -1;
        for (const auto &m : modules)
            fprintf(f, "load-module %s\n", m.c_str());
        for (const auto &c : commands)
            fprintf(f, "%s\n", c.c_str());
        // Loaded last, so that by the time a client can connect, the modules and default devices
        // above have been processed.
        fprintf(f, "load-module module-native-protocol-unix\n");
        fclose(f);
    }
    // Without daemonizing, the spawned pid remains the server's own, which the waiting and
    // stopping code relies on.
    const pid_t pid = spawn({pulseaudio, "-n", "-F", script, "--daemonize=no",
                             "--exit-idle-time=120", "--use-pid-file=no", "--disable-shm=yes"},
                            dir + "/pulseaudio.log",
                            // Off the session bus: a second server there would
                            // find its name taken and stop.
                            {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus"});
    // The socket's file appears before the server listens on it: wait until
    // a connection is taken.
    const auto listening = [&socket] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
        const bool ok = fd >= 0 && connect(fd, (const sockaddr *)&a, sizeof a) == 0;
        if (fd >= 0) close(fd);
        return ok;
    };
    // Sleeps add up to at most 2000 x 10 ms = 20 s. A server that exits early is reaped inside the
    // loop, so that path returns without signalling its pid.
    for (int i = 0; i < 2000 && pid > 0 && !listening(); i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid > 0 && listening()) return pid;
    stop_process(pid);
    return -1;
}

// Two minutes of a 1 kHz tone at -6 dBFS, raw s16 mono 16 kHz.
static bool write_tone(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // 16000 / 1000 = 16 samples make exactly one cycle, so copies join without a click. The
    // amplitude 16384 is half of full scale, about -6 dB.
    std::vector<int16_t> period(16); // 1 kHz at 16 kHz
    for (size_t i = 0; i < period.size(); i++)
        period[i] = (int16_t)lrint(16384.0 * sin(2 * M_PI * (double)i / 16.0));
    std::vector<int16_t> second;
    for (int i = 0; i < 1000; i++)
        second.insert(second.end(), period.begin(), period.end());
    bool ok = true;
    for (int s = 0; s < 120 && ok; s++)
        ok = fwrite(second.data(), sizeof(int16_t), second.size(), f) == second.size();
    // fclose comes first so that the file is closed even after a failed write, and an error while
    // flushing counts too.
    return fclose(f) == 0 && ok;
}

// Every early return leaves `pid_` at -1 and the environment unchanged; the destructor still
// removes the directory.
SoundServer::SoundServer(Mic mic, const std::string &mic_file) {
    char tmpl[] = "/tmp/rlv-sound-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string speaker = "module-null-sink sink_name=rlvtest "
                                "sink_properties=device.description=Relvane-Test-Sink";
    if (mic == Mic::Silence) {
        pid_ = start_pulseaudio(dir_, {speaker, "module-null-source source_name=rlvmic"},
                                {"set-default-sink rlvtest", "set-default-source rlvmic"});
    } else {
        std::string pacat;
        const std::string tone = mic == Mic::File ? mic_file : dir_ + "/tone.raw";
        if (!find_program("pacat", &pacat) || (mic == Mic::Tone && !write_tone(tone))) return;
        pid_ = start_pulseaudio(
            dir_, {speaker, "module-null-sink sink_name=micfeed rate=16000 channels=1"},
            {"set-default-sink rlvtest", "set-default-source micfeed.monitor"});
        if (pid_ <= 0) return;
        // A latency asked for keeps the sink rendering in short steps, so its
        // monitor delivers from the moment a recording starts; 100 ms of
        // buffer keeps the tone whole on a busy machine.
        player_ = spawn({pacat, "--playback", "--raw", "--format=s16le", "--rate=16000",
                         "--channels=1", "--latency-msec=100", "--device=micfeed", tone},
                        dir_ + "/pacat.log", {"PULSE_SERVER=" + address()});
        // The sink's first rendering block after the server starts is long:
        // wait until the tone comes out of the monitor, so that the first
        // recording of a test starts at once, as a microphone does.
        const std::string warm = dir_ + "/warm.raw";
        const pid_t listener =
            player_ > 0
                ? spawn({pacat, "--record", "--raw", "--format=s16le", "--rate=16000",
                         "--channels=1", "--latency-msec=20", "--device=micfeed.monitor", warm},
                        dir_ + "/pacat.log", {"PULSE_SERVER=" + address()})
                : -1;
        // Zeroed so that a recording that never appeared, or a listener that never started, counts
        // as 0 bytes in the check below.
        struct stat sb {};
        for (int i = 0; i < 500 && listener > 0; i++) {
            // 3200 bytes are 1600 samples of 2 bytes, or 100 ms at 16 kHz. The loop allows about 5
            // s for them.
            if (stat(warm.c_str(), &sb) == 0 && sb.st_size >= 3200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop_recorder(listener);
        if (sb.st_size < 3200) {
            // Both pids go back to -1 once reaped, so the destructor does not signal them again.
            stop_process(player_);
            player_ = -1;
            stop_process(pid_);
            pid_ = -1;
            return;
        }
    }
    if (pid_ <= 0) return;
    // The flag tells an unset variable from an empty one. The value is copied before setenv below
    // replaces it.
    if (const char *old = getenv("PULSE_SERVER")) {
        had_server_ = true;
        old_server_ = old;
    }
    setenv("PULSE_SERVER", address().c_str(), 1);
}

// The player stops before the server it is connected to. PULSE_SERVER is restored only if the
// constructor got far enough to change it.
SoundServer::~SoundServer() {
    stop_process(player_);
    if (pid_ > 0) {
        stop_process(pid_);
        if (had_server_)
            setenv("PULSE_SERVER", old_server_.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}
