/*
 * Builds the frames a client sends and takes apart what it receives. A frame is a 4-byte body
 * length followed by the body, which opens with a 2-byte type, so the prefix is the frame size
 * minus 4. The builders check the room first, write into the caller's buffer and return the bytes
 * used, or -1 with nothing written. For input, frame_scan tells whether a whole frame has arrived,
 * and read_str16 and server_info_parse walk its body. Nothing is kept between calls.
 */
#include "link/internal/frame.h"

#include "base/text.h"

#include <cstring>

// Returns a string literal, so the result is never null and is not freed. Types without a case
// here, MSG_HEARTBEAT and MSG_ERROR among them, give "Unknown".
const char *msg_name(unsigned type) {
    switch (type) {
    case MSG_PROTO_VER:
        return "ProtoVer";
    case MSG_PROTO_VER_DOWNGRADE:
        return "ProtoVerDowngrade";
    case MSG_AUTH_CHALLENGE:
        return "AuthChallenge";
    case MSG_AUTH_RESPONSE:
        return "AuthResponse";
    case MSG_AUTH_OK:
        return "AuthOk";
    case MSG_START_ENCRYPTION_REQUEST:
        return "StartEncryptionRequest";
    case MSG_START_ENCRYPTION:
        return "StartEncryption";
    case MSG_CLIENT_CSR_REQUEST:
        return "ClientCsrRequest";
    case MSG_CLIENT_CSR:
        return "ClientCsr";
    case MSG_CLIENT_CERT:
        return "ClientCert";
    case MSG_CA_INFO:
        return "CAInfo";
    case MSG_CA_BUNDLE_REQUEST:
        return "CABundleRequest";
    case MSG_CA_BUNDLE_RESPONSE:
        return "CABundleResponse";
    case MSG_SERVER_INFO:
        return "ServerInfo";
    case MSG_NODE_JOINED:
        return "NodeJoined";
    case MSG_NODE_LEFT:
        return "NodeLeft";
    case MSG_TALKER_START:
        return "TalkerStart";
    case MSG_TALKER_STOP:
        return "TalkerStop";
    case MSG_SELECT_TG:
        return "SelectTG";
    case MSG_TG_MONITOR:
        return "TgMonitor";
    case MSG_REQUEST_QSY:
        return "RequestQsy";
    case MSG_NODE_INFO:
        return "NodeInfo";
    case MSG_START_UDP_ENCRYPTION:
        return "StartUdpEncryption";
    default:
        return "Unknown";
    }
}

// Reads a string with a 16-bit length in front and moves `offset` past it; on -1 neither `offset`
// nor `out` has changed. The bounds are tested by subtracting from body_len, in an order that
// cannot wrap below zero.
int read_str16(const uint8_t *body, size_t body_len, size_t *offset, char *out, size_t cap) {
    size_t off = *offset;
    if (off > body_len || body_len - off < 2) return -1;
    size_t n = get_u16(body + off);
    if (body_len - off - 2 < n) return -1;
    if (cap > 0) {
        // Text that is too long is cut but still skipped in full: with cap 64 and a length of 100,
        // 63 bytes are copied and the offset moves by 102, so the next field is read from the
        // right place.
        size_t copy = n < cap - 1 ? n : cap - 1;
        memcpy(out, body + off + 2, copy);
        out[copy] = '\0';
    }
    *offset = off + 2 + n;
    return 0;
}

// Writes the length prefix and the type; returns the offset after them.
static size_t frame_begin(uint8_t *out, uint32_t body_len, uint16_t type) {
    put_u32(out, body_len);
    put_u16(out + 4, type);
    return 6;
}

static int frame_type_only(uint8_t *out, size_t cap, uint16_t type) {
    if (cap < 6) return -1;
    frame_begin(out, 2, type);
    return 6;
}

int frame_heartbeat(uint8_t *out, size_t cap) {
    return frame_type_only(out, cap, MSG_HEARTBEAT);
}
int frame_start_encryption_request(uint8_t *out, size_t cap) {
    return frame_type_only(out, cap, MSG_START_ENCRYPTION_REQUEST);
}
int frame_ca_bundle_request(uint8_t *out, size_t cap) {
    return frame_type_only(out, cap, MSG_CA_BUNDLE_REQUEST);
}

int frame_proto_ver(uint8_t *out, size_t cap) {
    if (cap < 10) return -1;
    size_t p = frame_begin(out, 6, MSG_PROTO_VER);
    put_u16(out + p, RLV_PROTO_MAJOR);
    put_u16(out + p + 2, RLV_PROTO_MINOR);
    return 10;
}

// The call sign is followed by 20 zero bytes that have no length field of their own. A call sign
// of 6 characters gives a prefix of 30 and a frame of 34 bytes.
int frame_auth_response(uint8_t *out, size_t cap, const char *callsign) {
    size_t n = strlen(callsign);
    if (n > 65535 || cap < n + 28) return -1;
    size_t p = frame_begin(out, (uint32_t)(n + 24), MSG_AUTH_RESPONSE);
    put_u16(out + p, (uint16_t)n);
    memcpy(out + p + 2, callsign, n);
    memset(out + p + 2 + n, 0, 20);
    return (int)(n + 28);
}

// A frame whose only field is one talkgroup.
static int frame_tg(uint8_t *out, size_t cap, uint16_t type, uint32_t tg) {
    if (cap < 10) return -1;
    size_t p = frame_begin(out, 6, type);
    put_u32(out + p, tg);
    return 10;
}

int frame_select_tg(uint8_t *out, size_t cap, uint32_t tg) {
    return frame_tg(out, cap, MSG_SELECT_TG, tg);
}

int frame_request_qsy(uint8_t *out, size_t cap, uint32_t tg) {
    return frame_tg(out, cap, MSG_REQUEST_QSY, tg);
}

int frame_tg_monitor(uint8_t *out, size_t cap, const uint32_t *tgs, int count) {
    // The sign is tested first, since a negative count would turn into a huge size in the cast.
    // Two talkgroups need 8 + 4 * 2 = 16 bytes, with a prefix of 12.
    if (count < 0 || count > 65535 || cap < 8 + 4 * (size_t)count) return -1;
    size_t p = frame_begin(out, (uint32_t)(4 + 4 * count), MSG_TG_MONITOR);
    put_u16(out + p, (uint16_t)count);
    p += 2;
    for (int i = 0; i < count; i++, p += 4)
        put_u32(out + p, tgs[i]);
    return (int)p;
}

// Three fields follow the type, each with its own 16-bit length: 6, 16 and json_len bytes. The
// fixed part adds up to 4 + 2 + 8 + 18 + 2 = 34 bytes.
int frame_node_info(uint8_t *out, size_t cap, const uint8_t nonce_prefix[6], const uint8_t key[16],
                    const char *json, size_t json_len) {
    if (json_len > 65535 || cap < json_len + 34) return -1;
    size_t p = frame_begin(out, (uint32_t)(json_len + 30), MSG_NODE_INFO);
    put_u16(out + p, 6);
    memcpy(out + p + 2, nonce_prefix, 6);
    p += 8;
    put_u16(out + p, 16);
    memcpy(out + p + 2, key, 16);
    p += 18;
    put_u16(out + p, (uint16_t)json_len);
    if (json_len) memcpy(out + p + 2, json, json_len);
    return (int)(p + 2 + json_len);
}

int frame_scan(const uint8_t *buf, size_t used, size_t *body_len) {
    if (used < 4) return FRAME_NEED_MORE;
    uint32_t len = get_u32(buf);
    // Tested before waiting for the rest, so an impossible length is reported at once and not
    // waited for.
    if (len > RLV_FRAME_MAX) return FRAME_OVERSIZED;
    // `used` may be larger than the frame, as the next one can already be in the buffer; the
    // caller drops 4 + body_len bytes.
    if (used - 4 < len) return FRAME_NEED_MORE;
    *body_len = len;
    return FRAME_READY;
}

// Only the client id is required, so a body of at least 6 bytes succeeds. A missing or damaged
// list after it costs its own details, not the result.
int server_info_parse(const uint8_t *body, size_t len, rlv_server_info *out) {
    *out = rlv_server_info{0, 0, 0};
    if (len <= 5) return -1;
    out->client_id = get_u16(body + 4);
    int nodes = len >= 8 ? get_u16(body + 6) : 0;
    size_t off = 8;
    bool nodes_ok = true;
    char name[64];
    for (int i = 0; i < nodes; i++) {
        if (read_str16(body, len, &off, name, sizeof name) != 0) {
            nodes_ok = false;
            break;
        }
    }
    // Without the end of the node list the codec list cannot be found, so both are left at 0 while
    // the client id stands.
    if (!nodes_ok) {
        out->node_count = 0;
        return 0;
    }
    out->node_count = nodes;
    if (off + 2 > len) return 0;
    int codecs = get_u16(body + off);
    off += 2;
    char codec[32];
    // A broken entry ends the list, but an OPUS entry found before it still counts.
    for (int i = 0; i < codecs; i++) {
        if (read_str16(body, len, &off, codec, sizeof codec) != 0) break;
        if (equal_nocase(codec, "OPUS")) out->opus_offered = 1;
    }
    return 0;
}
