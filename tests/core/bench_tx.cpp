// Speed of the transmit step and of an idle service pass, with the core
// logged in to the reflector simulator on 127.0.0.1 (so sealing and sending
// are the real thing). Run by hand: build/tests/core/bench_tx
#include "audio/codec.h"
#include "audio/ring.h"
#include "base/clock.h"
#include "core/app.h"
#include "core/app_tx.h"
#include "core/ctl_fifo.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Setup {
    TempDir sim_pki, client_pki, state;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<Client> client;
    bool ok = false;

    Setup() {
        if (sim_make_pki(sim_pki.path(), {"N0CAL"}) != 0) return;
        for (const char *ext : {".crt", ".key"})
            write_text(client_pki.path() + "/N0CAL" + ext,
                       read_text(sim_pki.path() + "/N0CAL" + ext));
        sim = std::make_unique<Sim>(sim_pki.path());
        if (sim->port <= 0) return;
        client = std::make_unique<Client>(client_pki.path(), sim->port);
        // As the desktop runs it: a status file and the control FIFO.
        snprintf(client->cfg.status_file, sizeof client->cfg.status_file, "%s/status",
                 state.path().c_str());
        ctl_open(client->core, (state.path() + "/ctl").c_str());
        client->connect();
        ok = client->run_until([&] { return client->connected(); }, 10000);
        client->run_for(300);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_TxStepOneFrame(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    rlv_app *core = s.client->core;
    core->cfg->tx_timeout_sec = 0;
    core->cfg->mic_gain = 6;
    core->tx_codec = codec_new();
    core->tx_codec->agc_on = 1;
    core->capture_ring = ring_new(16384);
    std::vector<int16_t> tone(320 * 50);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (int16_t)lrint(8000 * sin(2 * M_PI * 440.0 * (double)i / 16000.0) +
                                 2000 * sin(2 * M_PI * 1230.0 * (double)i / 16000.0));
    core->transmitting.store(1);
    core->tx_start_ms = rlv_now_ms();
    size_t at = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ring_write(core->capture_ring, tone.data() + at, 320);
        at = (at + 320) % tone.size();
        tx_step(core, rlv_now_ms());
    }
    const double per_frame_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
        (double)state.iterations();
    state.counters["frames_sent"] = (double)core->tx_frames;
    // One frame every 20 ms: the share of one core a transmission costs.
    state.counters["core_share_pct"] = per_frame_s / 0.020 * 100.0;
    core->transmitting.store(0);
    codec_free(core->tx_codec);
    core->tx_codec = nullptr;
    ring_free(core->capture_ring);
    core->capture_ring = nullptr;
    s.client->run_for(100);
}
BENCHMARK(BM_TxStepOneFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ServicePassIdleConnected(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    rlv_app *core = s.client->core;
    for (auto _ : state)
        app_service(core);
    if (!s.client->connected()) state.SkipWithError("the connection dropped");
}
BENCHMARK(BM_ServicePassIdleConnected)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Idle, the core runs about one pass a second, and each of those rewrites the
// status file (atomically, with fsync): that is the pass an idle client pays.
void BM_ServicePassIdleWithStatusWrite(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    rlv_app *core = s.client->core;
    for (auto _ : state) {
        core->last_status_ms = 0; // due again
        app_service(core);
    }
    if (!s.client->connected()) state.SkipWithError("the connection dropped");
}
BENCHMARK(BM_ServicePassIdleWithStatusWrite)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
