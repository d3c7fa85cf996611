// A whole conversation driven through the control FIFO and watched in the
// status file, with no window to click: the relvane binary against the
// reflector simulator on 127.0.0.1, sound through a private sound server (the
// microphone gives a 1 kHz tone).
#include "tests/audio/sound_server.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef RELVANE_BIN
#error "RELVANE_BIN must name the relvane binary"
#endif

namespace {

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

// The relvane process, ended by its own pid only.
struct Relvane {
    pid_t pid = -1;
    int status = -1;
    Relvane(const std::string &conf, const std::string &dir) {
        pid = fork();
        if (pid == 0) {
            int out = open((dir + "/relvane.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            setenv("HOME", dir.c_str(), 1);
            execl(RELVANE_BIN, "relvane", "-c", conf.c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    bool wait_exit(int timeout_ms) {
        for (int64_t end = wall_ms() + timeout_ms; wall_ms() < end;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~Relvane() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

// Polls `pred` every 20 ms until it holds or `timeout_ms` passes.
template <typename F> bool eventually(F pred, int timeout_ms) {
    for (int64_t end = wall_ms() + timeout_ms; wall_ms() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

class FifoSim : public ::testing::Test {
  protected:
    SoundServer sound{SoundServer::Mic::Tone};
    TempDir sim_pki, dir;
    std::string ctl, status;

    void SetUp() override {
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL"}), 0);
        mkdir((dir.path() + "/pki").c_str(), 0700);
        for (const char *ext : {".crt", ".key"})
            write_text(dir.path() + "/pki/N0CAL" + ext, read_text(sim_pki.path() + "/N0CAL" + ext));
        ctl = dir.path() + "/state/ctl";
        status = dir.path() + "/state/status";
        ASSERT_TRUE(sound.up()) << "the private PulseAudio did not come up";
        // The microphone is a steady tone, which noise suppression rightly
        // takes for a fan or a whistle: off in the user's own settings, so
        // that the reflector hears the tone whole.
        mkdir((dir.path() + "/.config").c_str(), 0700);
        mkdir((dir.path() + "/.config/Relvane").c_str(), 0700);
        write_text(dir.path() + "/.config/Relvane/Relvane.conf",
                   "[audio]\nnoise_suppression=off\n");
    }

    std::string write_config(int port) {
        const std::string conf = dir.path() + "/relvane.conf";
        std::ofstream f(conf);
        f << "callsign = N0CAL\n"
          << "reflector = 127.0.0.1\n"
          << "port = " << port << "\n"
          << "pki_dir = " << dir.path() << "/pki\n"
          << "switchable = 9, 91\n"
          << "monitored = 2600+\n"
          << "default_tg = 9\n"
          << "linger_seconds = 30\n"
          << "idle_seconds = 0\n"
          << "tx_timeout_sec = 60\n"
          << "roger_beep = off\n"
          << "ctl_fifo = " << ctl << "\n"
          << "status_file = " << status << "\n"
          << "lock_file = " << dir.path() << "/state/relvane.lock\n"
          << "log_file = " << dir.path() << "/state/relvane.log\n"
          << "log_level = debug\n";
        return conf;
    }

    void fifo(const std::string &line) {
        int fd = open(ctl.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << ctl << ": " << strerror(errno);
        std::string l = line + "\n";
        ASSERT_EQ(write(fd, l.data(), l.size()), (ssize_t)l.size());
        close(fd);
    }
    bool status_has(const std::string &needle) {
        return slurp(status).find(needle) != std::string::npos;
    }
    std::string diagnostics(Sim &sim) {
        return "status: " + slurp(status) + "\nlog:\n" + slurp(dir.path() + "/state/relvane.log") +
               "\nout:\n" + slurp(dir.path() + "/relvane.out") + "\nsim:\n" + sim.all_events();
    }
};

TEST_F(FifoSim, ConversationThroughTheFifo) {
    Sim sim(sim_pki.path());
    ASSERT_GT(sim.port, 0);
    Relvane client(write_config(sim.port), dir.path());
    ASSERT_TRUE(eventually([&] { return status_has(" conn=connected "); }, 15000))
        << diagnostics(sim);
    ASSERT_FALSE(sim.wait_event("tg_monitor", {"\"call\":\"N0CAL\""}).empty()) << diagnostics(sim);
    EXPECT_TRUE(status_has(" tg=9 "));

    // The FIFO selects TG 91: SelectTG, then a UDP heartbeat, then TgMonitor
    // with everything else that is listed.
    // (UDP and TCP are separate sockets, so the heartbeat is counted rather
    // than placed in the event order.)
    const int heartbeats = sim.count_events("udp_heartbeat_rx");
    fifo("tg 91");
    const std::string sel = sim.wait_event("select_tg", {"\"tg\":91"});
    ASSERT_FALSE(sel.empty()) << diagnostics(sim);
    const std::string mon = sim.wait_event("tg_monitor", {"[9,2600]"});
    ASSERT_FALSE(mon.empty()) << diagnostics(sim);
    const std::string events = sim.all_events();
    EXPECT_LT(events.find(sel), events.find(mon));
    EXPECT_TRUE(eventually([&] { return sim.count_events("udp_heartbeat_rx") > heartbeats; }, 1000))
        << diagnostics(sim);
    EXPECT_TRUE(eventually([&] { return status_has(" tg=91 "); }, 1500));

    // A station on the monitored TG 2600 (priority 1) pulls the selection,
    // even though the user chose 91 a moment ago.
    sim.cmd("talk 2600 DL1SIM 2 tone 800");
    EXPECT_TRUE(eventually([&] { return status_has(" tg=2600 "); }, 3000)) << diagnostics(sim);
    EXPECT_FALSE(sim.wait_event("select_tg", {"\"tg\":2600"}).empty());
    ASSERT_FALSE(sim.wait_event("talker_stop", {"\"call\":\"DL1SIM\""}, 6000).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Push-to-talk through the FIFO: the reflector hears the tone on 2600.
    fifo("ptt on");
    EXPECT_TRUE(eventually([&] { return status_has(" tx=1 "); }, 1500)) << diagnostics(sim);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    fifo("ptt off");
    const std::string over =
        sim.wait_event("over_end", {"\"call\":\"N0CAL\"", "\"tg\":2600"}, 5000);
    ASSERT_FALSE(over.empty()) << diagnostics(sim);
    printf("reflector heard: %s\n", over.c_str());
    const double freq = atof(json_field(over, "freq_hz").c_str());
    const double dbfs = atof(json_field(over, "rms_dbfs").c_str());
    const int packets = atoi(json_field(over, "packets").c_str());
    EXPECT_NEAR(freq, 1000.0, 30.0) << over;
    EXPECT_GT(dbfs, -25.0) << over;
    EXPECT_LT(dbfs, -3.0) << over;
    EXPECT_GE(packets, 60) << over; // about 2 s of 20 ms frames
    EXPECT_EQ(atoi(json_field(over, "bad_packets").c_str()), 0) << over;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sim.count_events("udp_end_of_over", {"\"call\":\"N0CAL\""}), 1) << diagnostics(sim);
    EXPECT_TRUE(eventually([&] { return status_has(" tx=0 "); }, 1500));

    // The lock freezes the selection and empties the monitor set.
    fifo("lock");
    EXPECT_FALSE(sim.wait_event("tg_monitor", {"\"tgs\":[]"}).empty()) << diagnostics(sim);
    EXPECT_TRUE(eventually([&] { return status_has(" tg=2600 locked=1 "); }, 1500));

    // quit: an orderly end that takes the FIFO node and the status file along.
    ASSERT_TRUE(exists(ctl));
    fifo("quit");
    ASSERT_TRUE(client.wait_exit(10000)) << diagnostics(sim);
    EXPECT_TRUE(WIFEXITED(client.status) && WEXITSTATUS(client.status) == 0);
    EXPECT_FALSE(exists(ctl));
    EXPECT_FALSE(exists(status));
    const std::string log = slurp(dir.path() + "/state/relvane.log");
    EXPECT_NE(log.find("TG 2600 <- moved from TG 91 (DL1SIM is talking, priority 1)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TX ON   TG 2600"), std::string::npos);
}

// "qsy" through the FIFO: the reflector picks a free talkgroup and asks
// everyone on TG 9 to move; this Relvane follows its own request and so does
// the other station on TG 9, and the status file shows the new talkgroup.
TEST_F(FifoSim, QsyMovesThisStationAndTheOtherOne) {
    ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL", "N1OTHER"}), 0);
    for (const char *ext : {".crt", ".key"}) {
        write_text(dir.path() + "/pki/N0CAL" + ext, read_text(sim_pki.path() + "/N0CAL" + ext));
        write_text(dir.path() + "/pki/N1OTHER" + ext, read_text(sim_pki.path() + "/N1OTHER" + ext));
    }
    chmod((dir.path() + "/pki/N1OTHER.key").c_str(), 0600);
    Sim sim(sim_pki.path(), {"--random-qsy-range", "12399:1"});
    ASSERT_GT(sim.port, 0);
    Relvane client(write_config(sim.port), dir.path());
    ASSERT_TRUE(eventually([&] { return status_has(" conn=connected "); }, 15000))
        << diagnostics(sim);
    ASSERT_TRUE(status_has(" tg=9 "));

    Client other(dir.path() + "/pki", sim.port, "N1OTHER");
    tg_select(&other.core->tg, 9);
    other.connect();
    ASSERT_TRUE(other.run_until([&] { return other.connected(); }, 8000)) << other.state_text();
    ASSERT_FALSE(sim.wait_event("select_tg", {"\"call\":\"N1OTHER\"", "\"tg\":9,"}).empty());

    fifo("qsy");
    ASSERT_TRUE(other.run_until(
        [&] { return other.core->tg.selected == 12399 && status_has(" tg=12399 "); }, 10000))
        << diagnostics(sim);
    EXPECT_FALSE(sim.wait_event("qsy", {"\"by\":\"N0CAL\"", "\"to\":12399"}).empty());
    EXPECT_FALSE(sim.wait_event("select_tg", {"\"call\":\"N0CAL\"", "\"tg\":12399"}).empty());
    const std::string log = slurp(dir.path() + "/state/relvane.log");
    EXPECT_NE(log.find("asked the reflector to move TG 9 to a free talkgroup"), std::string::npos)
        << log;
    EXPECT_NE(log.find("QSY to TG 12399 (from TG 9)"), std::string::npos) << log;
}

} // namespace
