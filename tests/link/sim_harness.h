// Running the reflector simulator for the link's loopback tests, and a client
// driven by the core's own service pass.
#pragma once
#include "base/config.h"
#include "core/app.h"

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Makes a PKI with the simulator (`reflector-sim pki DIR CALL...`). 0 on success.
int sim_make_pki(const std::string &dir, const std::vector<std::string> &calls,
                 const std::vector<std::string> &options = {});

// Copies CALL's certificate and key from the simulator's PKI in `sim_pki`
// into `pki_dir` (made if missing), the key readable by its owner only, as
// users keep it.
void sim_copy_client_pki(const std::string &sim_pki, const std::string &pki_dir,
                         const std::string &call = "N0CAL");

// One simulator process: commands on its stdin, events read from its stdout.
class Sim {
  public:
    // Starts `reflector-sim serve --pki DIR --port 0 ARGS...`; `port` is 0
    // when it did not come up.
    Sim(const std::string &pki, const std::vector<std::string> &args = {});
    ~Sim();
    int port = 0;
    void cmd(const std::string &line);
    // Waits for an event line with `"event":"NAME"` that contains every
    // needle; returns it, or "" after `timeout_ms`. Lines already seen count.
    std::string wait_event(const std::string &name, const std::vector<std::string> &needles = {},
                           int timeout_ms = 5000);
    int count_events(const std::string &name, const std::vector<std::string> &needles = {});
    std::string all_events();

  private:
    void reader();
    pid_t pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Text of a JSON string field, or the raw value of a number/array field.
std::string json_field(const std::string &line, const std::string &key);

// A client: configuration, the core, and a loop of service passes.
struct Client {
    Client(const std::string &pki_dir, int port, const std::string &call = "N0CAL");
    ~Client();
    rlv_config cfg;
    rlv_app *core = nullptr;
    void connect();
    // Runs passes (polling the core's descriptors) until `done` or timeout.
    bool run_until(const std::function<bool()> &done, int timeout_ms);
    void run_for(int ms);
    bool connected() const;
    int state() const;
    std::string state_text() const;
};
