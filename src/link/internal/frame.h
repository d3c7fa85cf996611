// Control-channel frames: the length-prefixed frame format, the message
// numbers and their names, the string reader and the writers of every frame
// the client sends.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest accepted frame body.
#define RLV_FRAME_MAX 262144
// Protocol version this client speaks.
#define RLV_PROTO_MAJOR 3
#define RLV_PROTO_MINOR 0

enum rlv_msg_type : uint16_t {
    MSG_HEARTBEAT = 1,
    MSG_PROTO_VER = 5,
    MSG_PROTO_VER_DOWNGRADE = 6,
    MSG_AUTH_CHALLENGE = 10,
    MSG_AUTH_RESPONSE = 11,
    MSG_AUTH_OK = 12,
    MSG_ERROR = 13,
    MSG_START_ENCRYPTION_REQUEST = 14,
    MSG_START_ENCRYPTION = 15,
    MSG_CLIENT_CSR_REQUEST = 16,
    MSG_CLIENT_CSR = 17,
    MSG_CLIENT_CERT = 18,
    MSG_CA_INFO = 19,
    MSG_CA_BUNDLE_REQUEST = 20,
    MSG_CA_BUNDLE_RESPONSE = 21,
    MSG_SERVER_INFO = 100,
    MSG_NODE_JOINED = 102,
    MSG_NODE_LEFT = 103,
    MSG_TALKER_START = 104,
    MSG_TALKER_STOP = 105,
    MSG_SELECT_TG = 106,
    MSG_TG_MONITOR = 107,
    MSG_REQUEST_QSY = 109,
    MSG_NODE_INFO = 111,
    MSG_START_UDP_ENCRYPTION = 114,
};

// The printed name of a message type, "Unknown" for numbers without one.
const char *msg_name(unsigned type);

// Big-endian helpers.
static inline uint16_t get_u16(const uint8_t *p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}
static inline uint32_t get_u32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline void put_u16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
static inline void put_u32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Reads a u16-counted string at *offset. Copies at most cap-1 bytes, always
// terminates, and advances *offset past the whole string even when the copy
// was cut. Returns -1 (offset unchanged) when the string runs past the body.
int read_str16(const uint8_t *body, size_t body_len, size_t *offset, char *out, size_t cap);

// Frame writers. Each writes a complete frame (length prefix included) and
// returns its size in bytes, or -1 when it does not fit `cap` or a field is
// too long for its count.
int frame_heartbeat(uint8_t *out, size_t cap);
int frame_proto_ver(uint8_t *out, size_t cap);
int frame_start_encryption_request(uint8_t *out, size_t cap);
int frame_ca_bundle_request(uint8_t *out, size_t cap);
int frame_auth_response(uint8_t *out, size_t cap, const char *callsign);
int frame_select_tg(uint8_t *out, size_t cap, uint32_t tg);
int frame_tg_monitor(uint8_t *out, size_t cap, const uint32_t *tgs, int count);
// RequestQsy: move everyone on our talkgroup to `tg` (0: a free one).
int frame_request_qsy(uint8_t *out, size_t cap, uint32_t tg);
int frame_node_info(uint8_t *out, size_t cap, const uint8_t nonce_prefix[6], const uint8_t key[16],
                    const char *json, size_t json_len);

// Result of looking for a complete frame at the start of a byte buffer.
enum rlv_frame_scan { FRAME_NEED_MORE = 0, FRAME_READY = 1, FRAME_OVERSIZED = -1 };

// Checks whether `buf` (used bytes) starts with a complete frame; on
// FRAME_READY *body_len is the frame's body length (body at buf + 4).
int frame_scan(const uint8_t *buf, size_t used, size_t *body_len);

// ServerInfo fields the client keeps.
struct rlv_server_info {
    uint16_t client_id;
    int node_count;
    int opus_offered;
};

// Parses a ServerInfo body (type field included). Returns 0, or -1 when the
// body is too short to carry a client id.
int server_info_parse(const uint8_t *body, size_t len, rlv_server_info *out);
