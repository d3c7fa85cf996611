// The whole core driven by a scripted reflector: the logged-in link (an
// in-memory TLS pair, datagrams sealed with the session key) feeds the
// core's own handlers, talkgroup logic, receive path and transmit path.
// The input is a script of steps in any order and with any contents:
//   0 n BYTES   the reflector writes n bytes on the TLS connection (frames:
//               talker start and stop, node lists, server info, errors, ...)
//   1 n BYTES   one datagram with that plaintext (audio, end of over,
//               heartbeats, anything), sealed with a sequence jump
//   2 t         t × 40 ms pass (talkgroup timers, receive and transmit steps)
//   3 k         the operator: push-to-talk on/off, select, lock, mute
// Properties: a step from the reflector never moves the selection while the
// lock is on, and only ever to a configured talkgroup that is not muted or
// to the talkgroup the reflector asked everyone to move to (QSY); and
// once the reflector is gone nothing is transmitted any more. A RequestQsy
// is acted on only when its body is exactly the type and one talkgroup and
// the talkgroup is one a reflector holds; the operator's own requests go out
// at most one at a time and one per RLV_QSY_REQUEST_GAP_MS.
#include "audio/audio_device.h"
#include "audio/codec.h"
#include "audio/jitter.h"
#include "audio/ring.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "core/app.h"
#include "core/app_qsy.h"
#include "core/app_tx.h"
#include "core/ctl_fifo.h"
#include "fuzz/fuzz_tls.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "link/link.h"
#include "talkgroups/tg_state.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void quiet(int, const char *, void *) {}

// The QSY requests the core was handed, and those a reader of the bytes sent
// finds well-formed (a frame of exactly 6 bytes, type 109, a talkgroup up to
// RLV_QSY_TG_MAX), in order.
std::vector<uint32_t> g_handled, g_wellformed;
std::string g_stream; // TLS bytes written, not yet read as whole frames

void count_qsy(void *ctx, uint32_t tg) {
    g_handled.push_back(tg);
    on_qsy_request(ctx, tg);
}

void read_frames() {
    size_t at = 0;
    while (g_stream.size() - at >= 4) {
        const uint8_t *p = (const uint8_t *)g_stream.data() + at;
        const uint32_t len =
            (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        if (len > RLV_FRAME_MAX) {
            g_stream.clear(); // the link fails here
            return;
        }
        if (g_stream.size() - at - 4 < len) break;
        const uint8_t *b = p + 4;
        if (len == 6 && b[0] == 0 && b[1] == MSG_REQUEST_QSY) {
            const uint32_t tg =
                (uint32_t)b[2] << 24 | (uint32_t)b[3] << 16 | (uint32_t)b[4] << 8 | b[5];
            if (tg <= RLV_QSY_TG_MAX) g_wellformed.push_back(tg);
        }
        at += 4 + len;
    }
    g_stream.erase(0, at);
}

// Audio parts that outlive one input: opening a device is slow.
struct Audio {
    rlv_ring *playback = nullptr, *capture = nullptr;
    rlv_codec *rx = nullptr, *tx = nullptr;
    rlv_audio_dev *input = nullptr;
    int sink = -1; // the reflector's UDP socket on 127.0.0.1
    sockaddr_in sink_addr{};
    // The microphone is on the private sound server scripts/fuzz.sh starts.
    Audio() {
        playback = ring_new(8192);
        capture = ring_new(16384);
        rx = codec_new();
        tx = codec_new();
        static std::atomic<float> level{0.0f};
        rlv_devinfo info;
        input = audio_device_open(RLV_DIR_INPUT, &info, capture, &level);
        sink = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sink_addr.sin_family = AF_INET;
        sink_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sink, (sockaddr *)&sink_addr, sizeof sink_addr);
        socklen_t len = sizeof sink_addr;
        getsockname(sink, (sockaddr *)&sink_addr, &len);
        if (!playback || !capture || !rx || !tx || !input || sink < 0) abort();
    }
    void drain() {
        char buf[4096];
        while (recv(sink, buf, sizeof buf, 0) > 0) {
        }
    }
};

// A selection move made by the core on its own must go to a configured,
// unmuted talkgroup or follow a QSY, and never while the lock is on.
void check_move(rlv_app *core, uint32_t before, bool was_locked) {
    const uint32_t now_tg = core->tg.selected;
    if (now_tg == before || now_tg == 0) return;
    int prio = 0;
    if (was_locked) abort();
    if (now_tg == core->tg.qsy_tg) return;
    if (!tg_priority(core->cfg, now_tg, &prio)) abort();
    if (tg_is_muted(&core->tg, now_tg)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = log_install_sink(quiet, nullptr);
    (void)once;
    static Audio audio;
    static rlv_config cfg = [] {
        rlv_config c;
        config_defaults(&c);
        strcpy(c.callsign, "N0CAL");
        strcpy(c.reflector, "127.0.0.1");
        c.port = 1;
        c.status_file[0] = '\0';
        c.switchable.count = config_parse_tg_list("9, 91+, 2600++", c.switchable.entries);
        c.monitored.count = config_parse_tg_list("235+++, 91", c.monitored.entries);
        c.default_tg = 9;
        c.tx_timeout_sec = 5;
        return c;
    }();
    int64_t now = 1000000;
    clock_set_fake(now);
    rlv_app *core = app_new(&cfg);
    if (!core) abort();
    core->playback_ring = audio.playback;
    ring_skip(audio.playback, ring_buffered(audio.playback));
    codec_reset(audio.rx);
    jitter_init(&core->jitter, audio.playback, audio.rx, nullptr, cfg.jitter_ms, 100);
    core->playback_running = 1;
    core->tx_codec = audio.tx;
    core->capture_ring = audio.capture;
    core->input_dev = audio.input;
    core->input_open = 1;

    // The logged-in connection: an in-memory TLS pair and a UDP socket whose
    // peer is the stand-in reflector's.
    SSL_CTX *cctx = nullptr;
    SSL *client = nullptr, *server = nullptr;
    fuzz_tls_pair(&cctx, &client, &server, 1 << 20);
    rlv_link *link = core->link;
    rlv_conn &c = link->live;
    c.tls = client;
    c.tls_ctx = cctx;
    c.tls_up = 1;
    c.tcp_fd = c.tls_fd = -1;
    c.udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    c.udp_peer = audio.sink_addr;
    c.have_udp_peer = 1;
    c.node_count = 1;
    udp_key_generate(&c.tx_key, 9);
    const uint8_t shared[2] = {0, MSG_START_UDP_ENCRYPTION};
    udp_install_rx_key(&c, shared, 2);
    c.handover_ms = c.last_frame_ms = now;
    c.udp_seen = 1;
    link->connected = 1;
    link->state = LINK_CONNECTED;
    link->next_tcp_hb_ms = link->next_udp_hb_ms = now + 5000;
    link->handlers.on_qsy = count_qsy;
    g_handled.clear();
    g_wellformed.clear();
    g_stream.clear();
    int64_t last_asked = 0;

    rlv_udp_key k{};
    memcpy(k.nonce_prefix, c.tx_key.nonce_prefix, 6);
    memcpy(k.key, c.tx_key.key, 16);
    k.started = 1;

    for (size_t i = 0; i < size && link->connected;) {
        const uint8_t op = data[i++] % 4;
        const uint32_t before = core->tg.selected;
        const bool locked = core->tg.locked != 0;
        if (op == 0 || op == 1) {
            if (i >= size) break;
            const size_t want = (size_t)data[i++] * 4;
            const size_t n = std::min(want, size - i);
            const uint8_t *bytes = data + i;
            i += n;
            if (op == 0) {
                if (n > 0 && SSL_write(server, bytes, (int)n) <= 0) break;
                g_stream.append((const char *)bytes, n);
                read_frames();
                link_session_read(link, now, nullptr);
            } else {
                k.counter += n ? bytes[0] % 8 : 1;
                uint8_t d[RLV_UDP_RECV_BUFFER + 64];
                int len =
                    udp_seal(&k, bytes, std::min(n, (size_t)RLV_UDP_MAX_PLAINTEXT), d, sizeof d);
                if (len > 0) udp_handle_datagram(link, d, (size_t)len, rlv_now_ms());
            }
            check_move(core, before, locked);
        } else if (op == 2) {
            if (i >= size) break;
            now += (int64_t)(data[i++] + 1) * 40;
            clock_set_fake(now);
            tg_timers(&core->tg, now);
            app_qsy_step(core, now);
            check_move(core, before, locked);
            if (core->playback_running) jitter_step(&core->jitter, now);
            if (core->transmitting.load()) tx_step(core, now, nullptr);
        } else {
            if (i >= size) break;
            const uint8_t k2 = data[i++];
            switch (k2 % 7) {
            case 0:
                app_tx_start(core);
                break;
            case 1:
                app_tx_stop(core, nullptr);
                break;
            case 2:
                tg_select(&core->tg, cfg.switchable.entries[k2 / 6 % 3].tg);
                break;
            case 3:
                tg_set_lock(&core->tg, !core->tg.locked);
                break;
            case 4:
                app_ctl_mute(core, k2 & 0x80 ? 235 : 91, (k2 >> 3) & 1);
                break;
            case 5:
                tg_step(&core->tg, k2 & 0x40 ? 1 : -1);
                break;
            case 6: {
                // Our own QSY request, to a talkgroup near either end.
                const uint32_t tg = k2 & 0x80 ? UINT32_MAX - (k2 & 0x3F) : (k2 & 0x3F) * 100u;
                if (app_request_qsy(core, tg) == 0) {
                    if (tg > RLV_QSY_TG_MAX) abort();
                    if (last_asked != 0 && now - last_asked < RLV_QSY_REQUEST_GAP_MS) abort();
                    last_asked = now;
                }
                break;
            }
            }
        }
        audio.drain();
    }

    udp_key_clear(&k);
    // Every request the core was handed was a well-formed one, in order.
    size_t w = 0;
    for (uint32_t tg : g_handled) {
        while (w < g_wellformed.size() && g_wellformed[w] != tg)
            w++;
        if (w == g_wellformed.size()) abort();
        w++;
    }

    // The reflector is gone: the next transmit step must end any over.
    if (link->connected) link_fail(link, "the reflector closed the connection");
    now += 40;
    clock_set_fake(now);
    if (core->transmitting.load()) tx_step(core, now, nullptr);
    if (core->transmitting.load()) abort();
    audio.drain();

    SSL_free(server);
    // The audio parts stay for the next input.
    if (core->input_dev && core->input_dev->started) audio_device_rest(core->input_dev);
    core->input_dev = nullptr;
    core->input_open = 0;
    core->tx_codec = nullptr;
    core->capture_ring = nullptr;
    core->playback_running = 0;
    core->playback_ring = nullptr;
    core->jitter.codec = nullptr;
    jitter_free(&core->jitter);
    link_close(link, "end");
    app_free(core);
    clock_set_fake(0);
    return 0;
}
