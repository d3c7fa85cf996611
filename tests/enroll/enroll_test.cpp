// Enrolment against the reflector simulator on 127.0.0.1: the request is
// filed and waits, the sysop signs it, the certificate is stored and then
// used for a normal login; what must never happen to the key and to refused
// certificates; the state the window and the preferences show.
#include "link/enroll.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

const char *const kCall = "N0ENR";

std::set<std::string> files_in(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

struct Enrol : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(simdir.path(), {}), 0);
        pki = client.path() + "/pki";
        config_defaults(&cfg);
        snprintf(cfg.callsign, sizeof cfg.callsign, "%s", kCall);
        snprintf(cfg.email, sizeof cfg.email, "n0enr@example.org");
        snprintf(cfg.reflector, sizeof cfg.reflector, "127.0.0.1");
        snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s", pki.c_str());
    }
    void start(const std::vector<std::string> &args = {}) {
        sim = std::make_unique<Sim>(simdir.path(), args);
        ASSERT_GT(sim->port, 0);
        cfg.port = sim->port;
    }
    rlv_enroll_result run() {
        rlv_enroll_result r;
        enroll_run(&cfg, nullptr, &r);
        return r;
    }
    void sign() {
        sim->cmd(std::string("sign ") + kCall);
        ASSERT_NE(sim->wait_event("csr_signed", {kCall}), "") << sim->all_events();
    }
    std::string key() const { return pki + "/" + kCall + ".key"; }
    std::string crt() const { return pki + "/" + kCall + ".crt"; }
    std::string csr() const { return pki + "/" + kCall + ".csr"; }

    TempDir simdir, client;
    std::string pki;
    rlv_config cfg;
    std::unique_ptr<Sim> sim;
};

TEST_F(Enrol, WaitsForTheSysopThenStoresTheCertificateAndLogsInWithIt) {
    start();
    LogCapture log;
    rlv_enroll_result r = run();
    ASSERT_EQ(r.status, ENROLL_PENDING) << r.text;
    EXPECT_EQ(enroll_exit_code(r.status), 2);
    EXPECT_FALSE(file_exists(crt()));
    // What the reflector was given: the call sign in upper case, the e-mail in
    // the subject and as subjectAltName, an EC key.
    std::string filed = sim->wait_event("csr", {kCall});
    EXPECT_EQ(json_field(filed, "email"), "n0enr@example.org");
    EXPECT_EQ(json_field(filed, "san"), "[\"email:n0enr@example.org\"]");
    EXPECT_EQ(json_field(filed, "key"), "EC");
    struct stat st;
    ASSERT_EQ(stat(key().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    rlv_cert_state state;
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_PENDING);
    EXPECT_NEAR((double)state.since, (double)time(nullptr), 30);
    EXPECT_STREQ(state.host, "127.0.0.1");

    // Asking again before the sysop acted changes nothing.
    const std::string key_before = read_text(key()), csr_before = read_text(csr());
    ASSERT_EQ(run().status, ENROLL_PENDING);
    EXPECT_EQ(read_text(key()), key_before);
    EXPECT_EQ(read_text(csr()), csr_before);
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_PENDING);

    sign();
    r = run();
    ASSERT_EQ(r.status, ENROLL_STORED) << r.text;
    EXPECT_EQ(enroll_exit_code(r.status), 0);
    EXPECT_EQ(read_text(key()), key_before);
    EXPECT_NE(read_text(crt()).find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NEAR((double)r.not_after, (double)time(nullptr) + 365 * 86400.0, 86400);
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_VALID);
    EXPECT_EQ(state.not_after, r.not_after);
    EXPECT_GT(state.renew_after, time(nullptr));
    EXPECT_LT(state.renew_after, state.not_after);
    EXPECT_FALSE(file_exists(pki + "/" + kCall + ".pending"));

    // In place now: said without connecting.
    int connects = sim->count_events("connect");
    r = run();
    EXPECT_EQ(r.status, ENROLL_HAVE) << r.text;
    EXPECT_EQ(enroll_exit_code(r.status), 0);
    EXPECT_EQ(sim->count_events("connect"), connects);

    // A normal login with the stored files.
    Client station(pki, sim->port, kCall);
    station.connect();
    EXPECT_TRUE(station.run_until([&] { return station.connected(); }, 10000))
        << station.state_text();
    EXPECT_NE(sim->wait_event("login", {kCall}), "");
}

TEST_F(Enrol, RequestIsMadeAgainOnlyWhenTheEmailChangedAndTheKeyNever) {
    start();
    ASSERT_EQ(run().status, ENROLL_PENDING);
    const std::string key_before = read_text(key()), csr_before = read_text(csr());
    snprintf(cfg.email, sizeof cfg.email, "other@example.org");
    ASSERT_EQ(run().status, ENROLL_PENDING);
    EXPECT_EQ(read_text(key()), key_before);
    EXPECT_NE(read_text(csr()), csr_before);
    EXPECT_NE(sim->wait_event("csr", {"other@example.org"}), "");
    // The sysop signs the newest request; that is what is handed out.
    sign();
    ASSERT_EQ(run().status, ENROLL_STORED);
    EXPECT_EQ(read_text(key()), key_before);
}

TEST_F(Enrol, RefusedCertificatesLeaveNoFile) {
    start();
    ASSERT_EQ(run().status, ENROLL_PENDING);
    sign();
    const std::set<std::string> before = files_in(pki);
    for (const char *variant : {"other-call", "other-key", "other-ca"}) {
        sim->cmd(std::string("set client-cert ") + variant);
        ASSERT_NE(sim->wait_event("setting", {variant}), "");
        LogCapture log;
        rlv_enroll_result r = run();
        EXPECT_EQ(r.status, ENROLL_REFUSED) << variant << ": " << r.text;
        EXPECT_EQ(enroll_exit_code(r.status), 1);
        EXPECT_NE(std::string(r.text).find("nothing was stored"), std::string::npos) << r.text;
        EXPECT_NE(sim->wait_event("client_cert_sent", {variant}), "") << variant;
        EXPECT_EQ(files_in(pki), before) << variant;
    }
    sim->cmd("set client-cert normal");
    ASSERT_NE(sim->wait_event("setting", {"normal"}), "");
    EXPECT_EQ(run().status, ENROLL_STORED);
}

TEST_F(Enrol, AChangedCaBundleIsAnErrorAndTheKeyStays) {
    start();
    ASSERT_EQ(run().status, ENROLL_PENDING);
    const std::string pinned = read_text(pki + "/ca-bundle.crt");
    const std::string key_before = read_text(key());
    // The same reflector now offers a bundle from another CA.
    Pem evil = make_ca("reflector-sim root CA");
    std::string evil_path = simdir.path() + "/evil-bundle.crt";
    write_text(evil_path, evil.cert);
    sim.reset();
    start({"--ca-bundle", evil_path});
    rlv_enroll_result r = run();
    EXPECT_EQ(r.status, ENROLL_REFUSED);
    EXPECT_NE(std::string(r.text).find("has changed"), std::string::npos) << r.text;
    EXPECT_EQ(read_text(pki + "/ca-bundle.crt"), pinned);
    EXPECT_EQ(read_text(key()), key_before);
    EXPECT_EQ(sim->count_events("csr"), 0);
}

TEST_F(Enrol, NetworkTroubleIsWorthAnotherTryAndCancelStopsAWait) {
    int closed_port = 0;
    {
        Listener silent; // takes the connection and never answers
        closed_port = silent.port;
        cfg.port = silent.port;
        std::atomic<int> cancel{0};
        rlv_enroll_result r;
        std::thread t([&] { enroll_run(&cfg, &cancel, &r); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto t0 = std::chrono::steady_clock::now();
        cancel.store(1);
        t.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(r.status, ENROLL_FAILED) << r.text;
        EXPECT_EQ(enroll_exit_code(r.status), 1);
    }
    cfg.port = closed_port; // nobody listens there any more
    rlv_enroll_result r = run();
    EXPECT_EQ(r.status, ENROLL_FAILED);
    EXPECT_NE(std::string(r.text).find("cannot reach 127.0.0.1"), std::string::npos) << r.text;
}

TEST_F(Enrol, MissingSettingsNameTheirKeyAndTouchNothing) {
    struct Case {
        const char *key, *value, *expect;
    } cases[] = {
        {"callsign", "", "'callsign'"},   {"callsign", "N0/P", "'callsign'"},
        {"email", "", "'email'"},         {"email", "not an address", "'email'"},
        {"reflector", "", "'reflector'"},
    };
    for (const Case &c : cases) {
        rlv_config copy = cfg;
        ASSERT_EQ(config_set(&copy, c.key, c.value), 0);
        rlv_enroll_result r;
        enroll_run(&copy, nullptr, &r);
        EXPECT_EQ(r.status, ENROLL_REFUSED) << c.key << "=" << c.value;
        EXPECT_NE(std::string(r.text).find(c.expect), std::string::npos) << r.text;
    }
    EXPECT_FALSE(file_exists(pki));
}

TEST_F(Enrol, AnUnreadableKeyIsNeverReplaced) {
    mkdir(pki.c_str(), 0700);
    write_text(key(), "-----BEGIN PRIVATE KEY-----\ngarbage\n-----END PRIVATE KEY-----\n");
    const std::string before = read_text(key());
    rlv_enroll_result r = run();
    EXPECT_EQ(r.status, ENROLL_REFUSED);
    EXPECT_NE(std::string(r.text).find("move it away"), std::string::npos) << r.text;
    EXPECT_EQ(read_text(key()), before);
    EXPECT_FALSE(file_exists(csr()));
}

TEST_F(Enrol, StateWithoutAnythingIsNoCertificate) {
    rlv_cert_state state;
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_NONE);
    // A certificate that is not ours is shown as unusable, with the reason.
    mkdir(pki.c_str(), 0700);
    Pem ca = make_ca("Some CA");
    Pem leaf = make_issued(kCall, ca, false);
    write_text(key(), make_issued(kCall, ca, false).key);
    write_text(crt(), leaf.cert);
    write_text(pki + "/ca-bundle.crt", ca.cert);
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_UNUSABLE);
    EXPECT_NE(std::string(state.reason).find("does not match"), std::string::npos) << state.reason;
    // The state is kept between looks and follows every change of a file
    // at once: the right key, then another CA in the bundle of the same size.
    write_text(key(), leaf.key);
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_VALID) << state.reason;
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_VALID) << state.reason;
    write_text(pki + "/ca-bundle.crt", make_ca("Some CA").cert);
    cert_state_read(&cfg, &state);
    EXPECT_EQ(state.kind, CERT_UNUSABLE);
    EXPECT_NE(std::string(state.reason).find("does not verify"), std::string::npos) << state.reason;
}

} // namespace
