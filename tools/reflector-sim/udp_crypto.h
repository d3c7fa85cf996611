// Sealing and opening of audio-channel datagrams: AES-128-GCM, 12-byte
// nonces, tags cut to their first 8 bytes.
//
// Client to reflector: counter(4) [client id(2) on counter 0 only] tag(8) data;
//   nonce = client prefix(6) | client id(2) | counter(4); AD = the header.
// Reflector to client: counter(4) tag(8) data;
//   nonce = receive prefix(6) | 00 00 | counter(4); AD = the counter.
#pragma once
#include "reflector-sim/bytes.h"

#include <cstddef>
#include <cstdint>

namespace sim {

struct UdpKey {
    uint8_t prefix[6] = {};
    uint8_t key[16] = {};
};

// Seals `pt` for a client. Returns an empty vector on a cipher failure.
Bytes udp_seal_to_client(const UdpKey &k, uint32_t counter, const uint8_t *pt, size_t n);

// Seals like a client does (used by the self-test client).
Bytes udp_seal_from_client(const UdpKey &k, uint16_t client_id, uint32_t counter, const uint8_t *pt,
                           size_t n);

// Opens a datagram from a client whose id is `client_id`. The header is six
// bytes when the counter is 0, four otherwise. Returns false when it is too
// short or the tag does not match.
bool udp_open_from_client(const UdpKey &k, uint16_t client_id, const uint8_t *d, size_t n,
                          Bytes &pt, uint32_t &counter);

// Opens a datagram sent to a client (used by the self-test client).
bool udp_open_to_client(const UdpKey &k, const uint8_t *d, size_t n, Bytes &pt, uint32_t &counter);

} // namespace sim
