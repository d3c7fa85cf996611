/*
 * Seals and opens datagrams for both directions through one shared pair of AES-GCM helpers. The
 * public functions build the header and the nonce, then leave the cipher work to seal or open. The
 * counter travels in the header, so the receiver can rebuild the nonce from the datagram and its
 * own copy of the key. Nothing is remembered between calls: callers must use a fresh counter for
 * each new plaintext under a key, and must reject repeated counters themselves.
 */
#include "reflector-sim/udp_crypto.h"

#include <cstring>
#include <openssl/evp.h>

namespace sim {

// Numbers go in with the high byte first, on both ends alike. Id 0x0102 with counter 5 gives the
// prefix followed by 01 02 00 00 00 05.
static void make_nonce(uint8_t nonce[12], const uint8_t prefix[6], uint16_t mid, uint32_t counter) {
    memcpy(nonce, prefix, 6);
    nonce[6] = uint8_t(mid >> 8);
    nonce[7] = uint8_t(mid);
    nonce[8] = uint8_t(counter >> 24);
    nonce[9] = uint8_t(counter >> 16);
    nonce[10] = uint8_t(counter >> 8);
    nonce[11] = uint8_t(counter);
}

// Writes header | tag(8) | ciphertext into `out`.
static bool seal(const uint8_t key[16], const uint8_t nonce[12], const Bytes &header,
                 const uint8_t *pt, size_t n, Bytes &out) {
    out = header;
    // A 2-byte heartbeat with a 4-byte header takes 14 bytes: tag at offset 4, ciphertext at 12.
    out.resize(header.size() + 8 + n);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    uint8_t tag[16];
    // The chain stops at the first failure, a null context included. The update without an output
    // buffer feeds in the header, which is authenticated but not encrypted.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &len, header.data(), int(header.size())) == 1 &&
        (n == 0 || EVP_EncryptUpdate(ctx, out.data() + header.size() + 8, &len, pt, int(n)) == 1) &&
        EVP_EncryptFinal_ex(ctx, out.data() + header.size() + 8 + n, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // The sealing functions ignore the result, so the empty vector is what tells their callers of
    // a failure.
    if (!ok) {
        out.clear();
        return false;
    }
    memcpy(out.data() + header.size(), tag, 8);
    return true;
}

static bool open(const uint8_t key[16], const uint8_t nonce[12], const uint8_t *d, size_t header_n,
                 size_t n, Bytes &pt) {
    // Checked before the subtraction below, which would wrap around for a shorter datagram.
    if (n < header_n + 8) return false;
    size_t ct_n = n - header_n - 8;
    pt.assign(ct_n, 0);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    uint8_t tag[8];
    memcpy(tag, d + header_n, 8);
    // An empty plaintext may have no buffer, so the final call gets this byte to point at.
    uint8_t dummy = 0;
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, d, int(header_n)) == 1 &&
        (ct_n == 0 || EVP_DecryptUpdate(ctx, pt.data(), &len, d + header_n + 8, int(ct_n)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 8, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx, ct_n ? pt.data() + ct_n : &dummy, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Decryption fills pt before the final call compares the tag, so unverified bytes are wiped
    // here.
    if (!ok) pt.clear();
    return ok;
}

Bytes udp_seal_to_client(const UdpKey &k, uint32_t counter, const uint8_t *pt, size_t n) {
    uint8_t nonce[12];
    make_nonce(nonce, k.prefix, 0, counter);
    Bytes header;
    put_u32(header, counter);
    Bytes out;
    seal(k.key, nonce, header, pt, n, out);
    return out;
}

Bytes udp_seal_from_client(const UdpKey &k, uint16_t client_id, uint32_t counter, const uint8_t *pt,
                           size_t n) {
    uint8_t nonce[12];
    make_nonce(nonce, k.prefix, client_id, counter);
    Bytes header;
    put_u32(header, counter);
    // Later datagrams omit the id, yet it stays in every nonce, so opening with another id fails.
    if (counter == 0) put_u16(header, client_id);
    Bytes out;
    seal(k.key, nonce, header, pt, n, out);
    return out;
}

bool udp_open_from_client(const UdpKey &k, uint16_t client_id, const uint8_t *d, size_t n,
                          Bytes &pt, uint32_t &counter) {
    if (n < 4) return false;
    // The counter is set even when opening fails; rely on it only after a true result.
    counter = get_u32(d);
    size_t header_n = counter == 0 ? 6 : 4;
    if (n < header_n + 8) return false;
    uint8_t nonce[12];
    make_nonce(nonce, k.prefix, client_id, counter);
    return open(k.key, nonce, d, header_n, n, pt);
}

bool udp_open_to_client(const UdpKey &k, const uint8_t *d, size_t n, Bytes &pt, uint32_t &counter) {
    if (n < 12) return false;
    counter = get_u32(d);
    uint8_t nonce[12];
    make_nonce(nonce, k.prefix, 0, counter);
    return open(k.key, nonce, d, 4, n, pt);
}

} // namespace sim
