/*
 * Runs the encrypted datagram side of a link. udp_open_channel resolves the peer, opens the socket
 * and sends a first heartbeat sealed with the sending key, which must exist by then;
 * udp_install_rx_key prepares the receiving key. Outgoing messages go through udp_send and
 * udp_seal. Incoming ones pass from udp_receive to udp_handle_datagram, which authenticates them
 * with udp_open, sorts out duplicates and losses by counter, and calls the link's handlers.
 */
#include "link/internal/udp.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/ready.h"
#include "link/internal/frame.h"
#include "link/internal/resolve.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A stamp further back than this is taken for a wall clock that was set back
// meanwhile, not for a datagram that waited so long.
constexpr int64_t kMaxArrivalAgeMs = 2000;
} // namespace

void udp_key_clear(rlv_udp_key *key) {
    // The cipher pointer is read before the wipe, so the structure must have been zeroed or used
    // properly before its first clear.
    if (key->cipher) EVP_CIPHER_CTX_free(key->cipher);
    memset(key, 0, sizeof *key);
}

int udp_key_generate(rlv_udp_key *key, uint16_t client_id) {
    udp_key_clear(key);
    if (RAND_bytes(key->nonce_prefix, sizeof key->nonce_prefix) != 1) return -1;
    if (RAND_bytes(key->key, sizeof key->key) != 1) return -1;
    key->client_id = client_id;
    return 0;
}

// Makes sure the key has a cipher context initialised with its key for the
// given direction; the nonce is set per datagram.
static EVP_CIPHER_CTX *key_cipher(rlv_udp_key *key, int encrypt) {
    if (!key->cipher) {
        key->cipher = EVP_CIPHER_CTX_new();
        if (!key->cipher) return nullptr;
        key->cipher_keyed = 0;
    }
    // The flag does not record a direction, so one key structure must serve either sealing or
    // opening, not both. Two directions with the same key bytes still need two structures.
    if (!key->cipher_keyed) {
        int ok =
            encrypt ? EVP_EncryptInit_ex(key->cipher, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
                    : EVP_DecryptInit_ex(key->cipher, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
        // The order matters: the nonce length can be set only once the cipher is chosen, and it is
        // settled before the key is loaded.
        if (ok != 1 || EVP_CIPHER_CTX_ctrl(key->cipher, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1)
            return nullptr;
        ok = encrypt ? EVP_EncryptInit_ex(key->cipher, nullptr, nullptr, key->key, nullptr)
                     : EVP_DecryptInit_ex(key->cipher, nullptr, nullptr, key->key, nullptr);
        if (ok != 1) return nullptr;
        key->cipher_keyed = 1;
    }
    return key->cipher;
}

int udp_seal(rlv_udp_key *key, const uint8_t *plain, size_t n, uint8_t *out, size_t cap) {
    // The first datagram under a key carries the client id after the 4-byte counter; later ones
    // carry the counter alone. Behind this header come 8 tag bytes and the ciphertext, so a 2-byte
    // message takes 16 bytes at first and 14 afterwards.
    size_t h = key->started ? 4 : 6;
    if (cap < h + 8 + n || n > 65535) return -1;
    uint32_t counter = key->started ? key->counter : 0;
    put_u32(out, counter);
    if (!key->started) put_u16(out + 4, key->client_id);
    uint8_t nonce[12];
    memcpy(nonce, key->nonce_prefix, 6);
    put_u16(nonce + 6, key->client_id);
    put_u32(nonce + 8, counter);

    EVP_CIPHER_CTX *c = key_cipher(key, 1);
    int len = 0;
    uint8_t tag[16];
    // The header is authenticated but not encrypted, so the receiver can read the counter it needs
    // for the nonce before decrypting. The ciphertext is written straight to its final place,
    // leaving a gap for the tag.
    if (!c || EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(c, nullptr, &len, out, (int)h) != 1 ||
        (n > 0 && EVP_EncryptUpdate(c, out + h + 8, &len, plain, (int)n) != 1) ||
        EVP_EncryptFinal_ex(c, out + h + 8 + n, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag) != 1) {
        // Forces the next call to set up the cipher and key again instead of building on a
        // half-finished operation.
        key->cipher_keyed = 0;
        return -1;
    }
    // Only the first half of the 16-byte tag is sent; udp_open checks the same 8 bytes.
    memcpy(out + h, tag, 8);
    // The counter moves only after success. It is part of the nonce, and GCM must not encrypt two
    // different messages with the same key and nonce.
    if (key->started) {
        key->counter++;
    } else {
        key->started = 1;
        key->counter = 1;
    }
    return (int)(h + 8 + n);
}

int udp_open(rlv_udp_key *key, const uint8_t *dgram, size_t len, uint8_t *plain, size_t cap) {
    // The 12 bytes are a 4-byte counter and an 8-byte tag. Incoming datagrams have no client id in
    // the header, and its two places in the nonce are zero.
    if (len < 12 || len - 12 > cap) return -1;
    size_t n = len - 12;
    uint8_t nonce[12];
    memcpy(nonce, key->nonce_prefix, 6);
    nonce[6] = 0;
    nonce[7] = 0;
    memcpy(nonce + 8, dgram, 4);
    EVP_CIPHER_CTX *c = key_cipher(key, 0);
    int out_len = 0;
    if (!c || EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 8, (void *)(dgram + 4)) != 1 ||
        EVP_DecryptUpdate(c, nullptr, &out_len, dgram, 4) != 1 ||
        (n > 0 && EVP_DecryptUpdate(c, plain, &out_len, dgram + 12, (int)n) != 1))
        return -1;
    // The tag is verified only here, after the plaintext has been written. When this fails, the
    // contents of plain must not be used.
    if (EVP_DecryptFinal_ex(c, plain + n, &out_len) != 1) return -1;
    return (int)n;
}

int udp_install_rx_key(rlv_conn *conn, const uint8_t *body, size_t len) {
    udp_key_clear(&conn->rx_key);
    // A body of exactly 2 bytes brings no key, so ours is copied. Otherwise 2 bytes are skipped, 4
    // are nonce prefix and 16 are key, which makes 22 the shortest accepted length.
    if (len == 2) {
        memcpy(conn->rx_key.nonce_prefix, conn->tx_key.nonce_prefix, 6);
        memcpy(conn->rx_key.key, conn->tx_key.key, 16);
        log_debug("UDP: server will use our key in both directions");
    } else if (len <= 21) {
        snprintf(conn->error, sizeof conn->error, "malformed StartUdpEncryption");
        return -1;
    } else {
        memcpy(conn->rx_key.nonce_prefix, body + 2, 4);
        conn->rx_key.nonce_prefix[4] = 0;
        conn->rx_key.nonce_prefix[5] = 0;
        memcpy(conn->rx_key.key, body + 6, 16);
        log_debug("UDP: server supplied its own receive key");
    }
    // Opens the gate in udp_handle_datagram. With have_seq cleared, the first authentic datagram
    // sets the starting counter, whatever its value.
    conn->rx_ready = 1;
    conn->rx_last_seq = 0;
    conn->have_seq = 0;
    conn->rx_seen = 0;
    return 0;
}

int udp_open_channel(rlv_conn *conn, const std::atomic<int> *cancel) {
    addrinfo *res = nullptr;
    int rc = resolve_ipv4(conn->host, conn->port, SOCK_DGRAM, cancel, &res);
    if (rc == RESOLVE_CANCELLED) {
        snprintf(conn->error, sizeof conn->error, "cancelled");
        return -1;
    }
    if (rc != 0 || !res) {
        log_err("UDP cannot resolve %s:%u: %s", conn->host, conn->port,
                rc != 0 ? gai_strerror(rc) : "no address");
        if (res) freeaddrinfo(res);
        snprintf(conn->error, sizeof conn->error, "cannot open a UDP socket");
        return -1;
    }
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(res);
        snprintf(conn->error, sizeof conn->error, "cannot open a UDP socket");
        return -1;
    }
    if (res->ai_addrlen <= sizeof conn->udp_peer) {
        memcpy(&conn->udp_peer, res->ai_addr, res->ai_addrlen);
        conn->have_udp_peer = 1;
    }
    freeaddrinfo(res);
    // From here on the socket belongs to conn. The error returns below leave it open there, so
    // cleaning up is the caller's task.
    conn->udp_fd = fd;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Each datagram carries the time it arrived, so that it may wait in the
    // socket for the next pass without its lateness being misread.
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        log_debug("UDP: no receive time stamps: %s", strerror(errno));

    const uint8_t hb[2] = {0, UDP_HEARTBEAT};
    // With a freshly generated key this is the long form with the client id and counter 0. The
    // sealed bytes stay in conn after the send.
    int n = udp_seal(&conn->tx_key, hb, sizeof hb, conn->udp_reg, sizeof conn->udp_reg);
    if (n < 0) {
        snprintf(conn->error, sizeof conn->error, "internal: UDP encrypt");
        return -1;
    }
    conn->udp_reg_len = n;
    if (sendto(fd, conn->udp_reg, (size_t)n, 0, (const sockaddr *)&conn->udp_peer,
               sizeof conn->udp_peer) < 0) {
        snprintf(conn->error, sizeof conn->error, "cannot send UDP to %s:%u (%s)", conn->host,
                 conn->port, strerror(errno));
        return -1;
    }
    return 0;
}

int udp_send(rlv_link *link, uint16_t type, const uint8_t *payload, size_t n) {
    rlv_conn *conn = &link->live;
    if (!link->connected || conn->udp_fd < 0) return -1;
    uint8_t plain[RLV_UDP_MAX_PLAINTEXT];
    size_t p = 0;
    put_u16(plain, type);
    p = 2;
    // Only audio carries its own length field. A 100-byte frame becomes 104 bytes of plaintext
    // and, once the key is started, 116 bytes on the wire.
    if (type == UDP_AUDIO) {
        if (n > 65535) return -1;
        if (p + 2 + n > sizeof plain) return -1;
        put_u16(plain + p, (uint16_t)n);
        p += 2;
    }
    if (p + n > sizeof plain) return -1;
    if (n) memcpy(plain + p, payload, n);
    p += n;
    uint8_t out[RLV_UDP_SEND_BUFFER];
    int len = udp_seal(&conn->tx_key, plain, p, out, sizeof out);
    if (len < 0) return -1;
    ssize_t s = sendto(conn->udp_fd, out, (size_t)len, 0, (const sockaddr *)&conn->udp_peer,
                       sizeof conn->udp_peer);
    if (s < 0) {
        // A full send queue loses this datagram but is no failure of the link. Its counter value
        // is already used up, and it is not counted as sent.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return 0;
        log_debug("UDP send failed: %s", strerror(errno));
        return -1;
    }
    link->stats.tx_packets++;
    link->stats.tx_bytes += (uint64_t)len;
    // Any datagram sent puts the next heartbeat off to ten seconds from now.
    link->next_udp_hb_ms = rlv_now_ms() + 10000;
    return 0;
}

void udp_handle_datagram(rlv_link *link, const uint8_t *dgram, size_t len, int64_t arrival_ms) {
    rlv_conn *conn = &link->live;
    if (len == 0 || !conn->rx_ready || len < 12) return;
    uint8_t plain[RLV_UDP_RECV_BUFFER];
    int n = udp_open(&conn->rx_key, dgram, len, plain, sizeof plain);
    if (n < 0) {
        conn->bad_auth++;
        return;
    }
    conn->udp_seen = 1;
    // The counter runs on with every datagram the reflector sends us. One
    // older than the newest is taken once if it is within the window (it was
    // overtaken on the way); a copy, or one older than the window, is not.
    const uint32_t s = get_u32(dgram);
    // The signed difference keeps the order right when the counter wraps: after 0xFFFFFFFE, a
    // counter of 1 is 3 ahead, not far behind.
    if (conn->have_seq && (int32_t)(s - conn->rx_last_seq) <= 0) {
        const uint32_t back = conn->rx_last_seq - s;
        if (back >= RLV_UDP_REORDER_WINDOW) {
            conn->replayed++;
            return;
        }
        // Bit 0 of rx_seen stands for the newest counter and bit k for the one k before it. With
        // 10 as the newest, a late 8 tests bit 2. The window must not exceed 64, the width of the
        // mask.
        const uint64_t bit = 1ull << back;
        if (conn->rx_seen & bit) {
            conn->duplicated++;
            link->stats.duplicated++;
            return;
        }
        conn->rx_seen |= bit;
        // Counted lost when it was overtaken.
        if (link->stats.lost > 0) link->stats.lost--;
        link->stats.reordered++;
    } else {
        if (conn->have_seq) {
            // Going from 10 to 14 counts 3 as lost and shifts the mask by 4. The cap keeps one
            // large jump from swamping the statistics.
            const uint32_t gap = s - conn->rx_last_seq - 1;
            link->stats.lost += gap < 1000 ? gap : 1000;
            const uint32_t shift = s - conn->rx_last_seq;
            // Shifting a 64-bit value by 64 or more is undefined in C++, so a jump that long
            // empties the mask instead.
            conn->rx_seen = shift >= 64 ? 0 : conn->rx_seen << shift;
        } else {
            conn->rx_seen = 0;
        }
        conn->rx_seen |= 1;
        conn->rx_last_seq = s;
        conn->have_seq = 1;
    }
    link->stats.rx_packets++;
    link->stats.rx_bytes += len;
    if (n < 2) return;
    uint16_t type = get_u16(plain);
    switch (type) {
    case UDP_AUDIO: {
        if (n < 4) return;
        size_t alen = get_u16(plain + 2);
        // A length that runs past the decrypted bytes is refused, while surplus bytes after the
        // frame are ignored.
        if (4 + alen > (size_t)n) return;
        // A sane talker sends 50 frames a second; more is a flood, and
        // every frame costs a decode.
        int64_t now = rlv_now_ms();
        rlv_link_stats *st = &link->stats;
        // The first audio frame, or a clock that went backwards, starts with a full budget.
        if (st->rx_budget_ms == 0 || now < st->rx_budget_ms) {
            st->rx_budget_ms = now;
            st->rx_budget = RLV_UDP_AUDIO_BURST;
        } else if (now > st->rx_budget_ms) {
            int64_t add = (now - st->rx_budget_ms) * RLV_UDP_AUDIO_PER_SECOND / 1000;
            if (add > 0) {
                st->rx_budget = (int)std::min<int64_t>(RLV_UDP_AUDIO_BURST, st->rx_budget + add);
                // The stamp advances only by the time the added frames stand for, so fractions are
                // not lost. At a rate of 60 a second, 20 ms would add 1 frame and move the stamp
                // 16 ms, leaving 4 ms for the next round.
                st->rx_budget_ms += add * 1000 / RLV_UDP_AUDIO_PER_SECOND;
            }
        }
        if (st->rx_budget <= 0) {
            st->rx_dropped++;
            return;
        }
        st->rx_budget--;
        if (link->handlers.on_audio)
            link->handlers.on_audio(link->app, plain + 4, (int)alen, s, arrival_ms);
        break;
    }
    case UDP_END_OF_OVER:
    case UDP_END_OF_OVER_ACK:
        if (link->handlers.on_end_audio) link->handlers.on_end_audio(link->app);
        break;
    case UDP_HEARTBEAT:
        // A heartbeat uses up a counter value too, so the audio handler gets it with a null frame
        // and can tell it from a missing one.
        if (link->handlers.on_audio) link->handlers.on_audio(link->app, nullptr, 0, s, arrival_ms);
        break;
    default:
        log_network(LOG_DEBUG, "unexpected UDP message type %u", type);
        break;
    }
}

int64_t udp_arrival_ms(int64_t stamp_real_ns, int64_t now_real_ns, int64_t now_ms) {
    const int64_t age_ms = (now_real_ns - stamp_real_ns) / 1000000;
    // A stamp 30 ms old gives now_ms - 30. One from the future counts as arriving now, and one
    // 5000 ms old is held to 2000.
    return now_ms - std::clamp<int64_t>(age_ms, 0, kMaxArrivalAgeMs);
}

void udp_receive(rlv_link *link, const rlv_ready *ready) {
    if (link->live.udp_fd >= 0 && !ready_may_read(ready, link->live.udp_fd)) return;
    uint8_t buf[RLV_UDP_RECV_BUFFER];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    int opened = 0, dropped = 0;
    // One reading of both clocks for the whole batch: the stamps are wall
    // clock time, the core runs on the monotonic one.
    const int64_t now_ms = rlv_now_ms();
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t now_real_ns = (int64_t)real.tv_sec * 1000000000 + real.tv_nsec;
    // The link state is tested again each round, because a handler called for the previous
    // datagram may have changed it.
    while (link->connected && link->live.udp_fd >= 0 && dropped < RLV_UDP_DISCARD_PER_PASS) {
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t r = recvmsg(link->live.udp_fd, &msg, MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) log_debug("UDP recv: %s", strerror(errno));
            return;
        }
        // Past the per-pass quota, datagrams are still read but thrown away undecrypted. This
        // empties the socket cheaply, and the discard limit bounds the pass.
        if (opened < RLV_UDP_PER_PASS) {
            opened++;
            // Used as it stands when the datagram carries no time stamp.
            int64_t arrival_ms = now_ms;
            for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec stamp;
                // Copying avoids relying on the alignment of the control data.
                memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                arrival_ms = udp_arrival_ms((int64_t)stamp.tv_sec * 1000000000 + stamp.tv_nsec,
                                            now_real_ns, now_ms);
            }
            udp_handle_datagram(link, buf, (size_t)r, arrival_ms);
        } else {
            dropped++;
            link->stats.rx_dropped++;
        }
    }
}
