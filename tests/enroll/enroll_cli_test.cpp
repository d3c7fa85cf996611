// `relvane --enroll` as a new user runs it: in a terminal without a display
// or a sound server (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM and
// PULSE_SERVER all unset), against the reflector simulator on 127.0.0.1.
#include "base/version.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef RELVANE_BIN
#error "RELVANE_BIN must name the relvane binary"
#endif

namespace {

const char *const kCall = "N0CLI";

// One relvane process with a bare environment; its output in a file.
struct Proc {
    pid_t pid = -1;
    int code = -1;
    std::string out_path;
    Proc(const std::string &home, const std::vector<std::string> &args,
         const std::vector<std::string> &extra_env = {}) {
        out_path = home + "/out-" + std::to_string(counter()++) + ".txt";
        pid = fork();
        if (pid == 0) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                            "XDG_STATE_HOME=" + home + "/state",
                                            std::string("PATH=") + getenv("PATH")};
            env.insert(env.end(), extra_env.begin(), extra_env.end());
            std::vector<char *> envp, argv;
            for (auto &e : env)
                envp.push_back(const_cast<char *>(e.c_str()));
            envp.push_back(nullptr);
            argv.push_back(const_cast<char *>(RELVANE_BIN));
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execve(RELVANE_BIN, argv.data(), envp.data());
            _exit(127);
        }
    }
    static int &counter() {
        static int n = 0;
        return n;
    }
    // Waits up to `ms`; -1 (process killed) when it did not end.
    int wait(int ms = 30000) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return code;
            }
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string output() const { return read_text(out_path); }
};

struct EnrolCli : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(simdir.path(), {}), 0);
        sim = std::make_unique<Sim>(simdir.path());
        ASSERT_GT(sim->port, 0);
        pki = home.path() + "/pki";
        conf = home.path() + "/relvane.conf";
        write_conf("n0cli@example.org");
    }
    void write_conf(const std::string &email) {
        write_text(conf, "# the three things enrolment needs, and where to keep the files\n"
                         "callsign = " +
                             std::string(kCall) + "\nemail = " + email +
                             "\nreflector = 127.0.0.1\nport = " + std::to_string(sim->port) +
                             "\npki_dir = " + pki + "\n");
    }
    int enrol(std::string *out = nullptr, const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = {"--enroll", "-c", conf};
        args.insert(args.end(), more.begin(), more.end());
        Proc r(home.path(), args);
        int code = r.wait();
        if (out) *out = r.output();
        return code;
    }
    std::string key() const { return pki + "/" + kCall + ".key"; }
    std::string crt() const { return pki + "/" + kCall + ".crt"; }
    TempDir simdir, home;
    std::unique_ptr<Sim> sim;
    std::string pki, conf;
};

TEST_F(EnrolCli, PendingThenSignedThenInPlaceThenALogin) {
    std::string out;
    ASSERT_EQ(enrol(&out), 2) << out;
    EXPECT_NE(out.find("Ask the sysop of 127.0.0.1 to sign the request for N0CLI; then run "
                       "relvane --enroll again"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("n0cli@example.org"), std::string::npos) << "the e-mail stays private";
    const std::string key_bytes = read_text(key());
    ASSERT_FALSE(key_bytes.empty());
    EXPECT_FALSE(file_exists(crt()));

    sim->cmd(std::string("sign ") + kCall);
    ASSERT_NE(sim->wait_event("csr_signed"), "");

    // A certificate from the wrong CA is refused and nothing is written.
    sim->cmd("set client-cert other-ca");
    ASSERT_NE(sim->wait_event("setting", {"other-ca"}), "");
    ASSERT_EQ(enrol(&out), 1) << out;
    EXPECT_NE(out.find("cannot be used"), std::string::npos) << out;
    EXPECT_FALSE(file_exists(crt()));

    sim->cmd("set client-cert normal");
    ASSERT_NE(sim->wait_event("setting", {"normal"}), "");
    ASSERT_EQ(enrol(&out), 0) << out;
    EXPECT_NE(out.find("Certificate stored in " + crt() + ", valid until"), std::string::npos)
        << out;
    EXPECT_EQ(read_text(key()), key_bytes);

    const int connects = sim->count_events("connect");
    ASSERT_EQ(enrol(&out), 0) << out;
    EXPECT_NE(out.find("in place already"), std::string::npos) << out;
    EXPECT_EQ(sim->count_events("connect"), connects);
    EXPECT_EQ(read_text(key()), key_bytes);

    Client station(pki, sim->port, kCall);
    station.connect();
    EXPECT_TRUE(station.run_until([&] { return station.connected(); }, 10000))
        << station.state_text();
}

TEST_F(EnrolCli, WaitAsksAgainUntilTheSysopSigns) {
    Proc r(home.path(), {"--enroll", "--wait", "-c", conf}, {"RLV_ENROLL_INTERVAL_S=1"});
    ASSERT_NE(sim->wait_event("csr_pending", {}, 15000), "") << r.output();
    // Asked again at least once while pending, then signed.
    ASSERT_NE(sim->wait_event("csr_pending", {"\"new\":false"}, 15000), "") << r.output();
    sim->cmd(std::string("sign ") + kCall);
    EXPECT_EQ(r.wait(20000), 0) << r.output();
    EXPECT_NE(r.output().find("asking again in 1 s"), std::string::npos) << r.output();
    EXPECT_TRUE(file_exists(crt()));
}

TEST_F(EnrolCli, CtrlCDuringTheWaitLeavesTheRequestFiled) {
    Proc r(home.path(), {"--enroll", "--wait", "-c", conf});
    ASSERT_NE(sim->wait_event("csr_pending", {}, 15000), "") << r.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    kill(r.pid, SIGINT);
    EXPECT_EQ(r.wait(5000), 2) << r.output();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_NE(r.output().find("The request stays with the sysop"), std::string::npos) << r.output();
    EXPECT_FALSE(file_exists(crt()));
}

TEST_F(EnrolCli, ConfigurationProblemsAreNamed) {
    struct Case {
        const char *what;
        std::string conf_text; // "" = no file at all
        const char *expect;
    } cases[] = {
        {"no file", "", "no configuration at"},
        {"no e-mail", "callsign = N0CLI\nreflector = 127.0.0.1\n", "'email'"},
        {"no call sign", "email = a@b.example\nreflector = 127.0.0.1\n", "'callsign'"},
        {"no reflector", "callsign = N0CLI\nemail = a@b.example\n", "'reflector'"},
    };
    for (const Case &c : cases) {
        std::string path = home.path() + "/case.conf";
        unlink(path.c_str());
        if (!c.conf_text.empty()) write_text(path, c.conf_text + "pki_dir = " + pki + "\n");
        Proc r(home.path(), {"--enroll", "-c", path});
        EXPECT_EQ(r.wait(), 1) << c.what << ": " << r.output();
        EXPECT_NE(r.output().find(c.expect), std::string::npos) << c.what << ": " << r.output();
        EXPECT_NE(r.output().find(path), std::string::npos) << c.what << ": " << r.output();
    }
    EXPECT_FALSE(file_exists(pki));
    EXPECT_EQ(sim->count_events("connect"), 0);
}

TEST_F(EnrolCli, HelpAndVersionNeedNoDisplay) {
    const std::string version = std::string("Relvane ") + RLV_VERSION;
    struct Case {
        const char *arg;
        std::string expect;
    } cases[] = {
        {"--version", version},
        {"-v", version},
        {"--help", "--enroll"},
        {"--help", "--wait"},
    };
    for (const Case &c : cases) {
        Proc r(home.path(), {c.arg});
        EXPECT_EQ(r.wait(), 0) << c.arg << ": " << r.output();
        EXPECT_NE(r.output().find(c.expect), std::string::npos) << c.arg << ": " << r.output();
    }
    Proc wrong(home.path(), {"--enroll", "--no-such-option"});
    EXPECT_EQ(wrong.wait(), 1) << wrong.output();
    EXPECT_NE(wrong.output().find("no-such-option"), std::string::npos) << wrong.output();
}

} // namespace
