// The control-channel decoders on arbitrary bytes: frame scanning, the
// counted strings, ServerInfo, the CA bundle scan, the StartUdpEncryption
// body and the datagram opener.
#include "base/log.h"
#include "link/internal/cabundle.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "link/link.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Runs each decoder on the same whole input rather than on the output of the one before; the
// datagram opener alone depends on an earlier step, as it needs the receive key that an accepted
// body installs.
static void quiet(int, const char *, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = log_install_sink(quiet, nullptr);
    (void)once;
    size_t body_len = 0;
    // The 4 is the length prefix: with 10 bytes of input, a ready body of 7 would need 11 and
    // aborts.
    if (frame_scan(data, size, &body_len) == FRAME_READY && body_len + 4 > size) abort();
    size_t off = 0;
    char text[64];
    // off carries over, so each string starts where the last ended, until one is refused.
    while (off < size && read_str16(data, size, &off, text, sizeof text) == 0) {
        if (strlen(text) >= sizeof text) abort();
    }
    rlv_server_info info{};
    server_info_parse(data, size, &info);
    std::vector<char> bundle(4096);
    size_t n = ca_bundle_extract(data, size, bundle.data(), bundle.size());
    if (n >= bundle.size()) abort();
    rlv_conn conn{};
    conn_reset(&conn);
    udp_key_generate(&conn.tx_key, 7);
    if (udp_install_rx_key(&conn, data, size) == 0) {
        uint8_t plain[RLV_UDP_RECV_BUFFER];
        // The bytes that were just accepted as the key body now serve as the datagram.
        udp_open(&conn.rx_key, data, size, plain, sizeof plain);
    }
    udp_key_clear(&conn.tx_key);
    udp_key_clear(&conn.rx_key);
    return 0;
}
