// The exchange before TLS (ProtoVer, CAInfo, the CA bundle, the start of
// encryption) against a peer that answers with arbitrary bytes over a
// socket pair, then closes.
#include "base/log.h"
#include "link/internal/attempt.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/link.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

static void quiet(int, const char *, void *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = log_install_sink(quiet, nullptr);
    (void)once;
    if (size > 60000) return 0; // what one socket buffer holds
    static char pki[] = "/tmp/rlv-fuzz-pretls-XXXXXX";
    static bool made = mkdtemp(pki) != nullptr;
    (void)made;
    static rlv_config cfg;
    memset(&cfg, 0, sizeof cfg);
    strcpy(cfg.callsign, "N0CAL");
    strcpy(cfg.pki_dir, pki);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    if (size && write(fds[0], data, size) != (ssize_t)size) abort();
    shutdown(fds[0], SHUT_WR);
    rlv_conn conn{};
    conn_reset(&conn);
    conn.tcp_fd = fds[1];
    static uint8_t work[RLV_FRAME_MAX + 16];
    std::atomic<int> cancel{0};
    pretls_exchange(&cfg, &conn, work, &cancel, nullptr);
    if (strnlen(conn.error, sizeof conn.error) == sizeof conn.error) abort();
    conn.tcp_fd = -1;
    conn_close(&conn);
    close(fds[0]);
    close(fds[1]);
    // The bundle, when one was stored, is removed for the next run.
    char path[600];
    snprintf(path, sizeof path, "%s/ca-bundle.crt", pki);
    unlink(path);
    return 0;
}
