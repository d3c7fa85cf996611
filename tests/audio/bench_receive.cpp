// Costs of the receive path: keeping one 20 ms packet and decoding it into the
// ring with the volume applied, one jitter step, the playback callback for
// one 320-frame block, and one second of a continuous received stream (50 of
// each), whose time over one second is the share of one core the stream
// costs.
#include "audio/jitter.h"
#include "base/log.h"
#include "tests/audio/audio_test_util.h"

#include <benchmark/benchmark.h>

namespace {

struct Receive {
    Receive() {
        ring = ring_new(8192);
        codec = codec_new();
        dev.ring = ring;
        dev.level = &level;
        dev.refill = [](void *ctx, uint32_t want) {
            return jitter_refill(static_cast<rlv_jitter *>(ctx), want);
        };
        dev.refill_ctx = &j;
        jitter_init(&j, ring, codec, &dev, 100, 80); // 80 %: the scaling path runs
        packets = tone_packets(440, 12000, 50);
    }
    ~Receive() {
        jitter_free(&j);
        codec_free(codec);
        ring_free(ring);
    }
    rlv_ring *ring = nullptr;
    rlv_codec *codec = nullptr;
    rlv_audio_dev dev;
    std::atomic<float> level{0.0f};
    rlv_jitter j;
    std::vector<std::vector<uint8_t>> packets;
};

void BM_DecodePacketIntoRing(benchmark::State &state) {
    Receive r;
    r.j.state = RLV_JITTER_PLAYING;
    uint32_t seq = 0;
    int64_t now = 1000;
    for (auto _ : state) {
        const auto &p = r.packets[seq % r.packets.size()];
        jitter_insert(&r.j, seq++, p.data(), (int)p.size(), now += 20);
        jitter_refill(&r.j, 320);
        r.ring->read_count.store(r.ring->write_count.load()); // keep room
    }
}
BENCHMARK(BM_DecodePacketIntoRing);

void BM_JitterStep(benchmark::State &state) {
    Receive r;
    std::vector<int16_t> fill(2000, 100);
    ring_write(r.ring, fill.data(), (uint32_t)fill.size());
    r.j.state = RLV_JITTER_PLAYING;
    r.j.last_packet_ms = 1;
    int64_t now = 2;
    for (auto _ : state)
        jitter_step(&r.j, now++);
}
BENCHMARK(BM_JitterStep);

void BM_PlaybackCallback320(benchmark::State &state) {
    Receive r;
    r.dev.gate = 1;
    int16_t out[320];
    for (auto _ : state) {
        r.ring->write_count.fetch_add(320); // 320 samples "arrived"
        playback_callback(&r.dev, out, 320);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PlaybackCallback320);

// One second of a received stream: 50 packets decoded, 50 passes stepping the
// jitter buffer, 50 playback blocks. cpu_share_pct = time per second x 100.
void BM_ReceivedStreamOneSecond(benchmark::State &state) {
    Receive r;
    int16_t out[320];
    int64_t now = 1000;
    uint32_t seq = 0;
    for (auto _ : state) {
        for (int f = 0; f < 50; f++) {
            const auto &p = r.packets[(size_t)f];
            jitter_insert(&r.j, seq++, p.data(), (int)p.size(), now += 20);
            jitter_step(&r.j, now);
            playback_callback(&r.dev, out, 320);
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["cpu_share_pct"] = benchmark::Counter(
        0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceivedStreamOneSecond)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    log_set_threshold(LOG_INFO); // the jitter's debug lines stay out of the figures
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
