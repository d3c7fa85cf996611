// A private PulseAudio for a test process, and the small process helpers the
// sound tests share. The server has a null sink "rlvtest" (Relvane-Test-Sink)
// as its default output and, as its default input, a source that gives
// silence or a steady 1 kHz tone; it lives in a private runtime directory,
// PULSE_SERVER points at it while it runs (children started meanwhile use it
// too), and it is stopped by its process id. Left behind by a crash, it exits
// by itself two minutes after its last client went.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// The program's path on PATH.
bool find_program(const char *name, std::string *path);
// Starts a program with stdout and stderr appended to `log_path`, with this
// process's environment plus `env` ("NAME=value"); -1 on failure.
pid_t spawn(const std::vector<std::string> &args, const std::string &log_path,
            const std::vector<std::string> &env = {});
// SIGTERM, then up to 3 s for the process to go, then SIGKILL.
void stop_process(pid_t pid);
// Stops a recorder with SIGINT, which has parecord write what it holds
// (SIGTERM loses its buffer's tail), then waits for it as stop_process does.
void stop_recorder(pid_t pid);
// Lines printed by a command (stderr discarded); -1 when it cannot run.
int output_lines(const std::string &cmd);
// Runs a command and returns what it printed (stderr discarded).
std::string command_output(const std::string &cmd);

// Starts pulseaudio in `dir` (its runtime directory and home) with the
// modules given (each "name arguments"), then the commands given (e.g.
// "set-default-sink rlvtest"), and the protocol socket `dir`/pulse/native;
// the process id once the socket is there, else -1 (the server stopped).
pid_t start_pulseaudio(const std::string &dir, const std::vector<std::string> &modules,
                       const std::vector<std::string> &commands = {});

class SoundServer {
  public:
    // The tone: 1 kHz at -6 dBFS for two minutes, played into a null sink
    // whose monitor is the default source (a monitor is not offered as a
    // microphone, but the default opens it), at the pace of real time.
    // File: `mic_file` (raw s16le mono 16 kHz) played once in the same way.
    enum class Mic { Silence, Tone, File };
    explicit SoundServer(Mic mic = Mic::Silence, const std::string &mic_file = "");
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // False when pulseaudio is missing or did not come up.
    bool up() const { return pid_ > 0; }
    // The server's address as PULSE_SERVER takes it.
    std::string address() const { return "unix:" + dir_ + "/pulse/native"; }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    pid_t player_ = -1; // the tone's player
    std::string old_server_;
    bool had_server_ = false;
};
