// Control-channel frames: the bytes the client writes, the frame scanner,
// the string reader and the ServerInfo parser.
#include "link/internal/frame.h"
#include "link/internal/tls_io.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A refused write (-1) becomes an empty vector, so the comparison fails normally instead of
// building a range that ends before its start.
static Bytes take(const uint8_t *p, int n) {
    return n < 0 ? Bytes{} : Bytes(p, p + n);
}

// Each expected frame opens with a 32-bit big-endian length that leaves out its own four bytes,
// then a 16-bit type. RequestQsy for 12399 thus has length 6 (type 2, value 4) and ends in 0x30
// 0x6F, since 0x30 * 256 + 0x6F = 12399.
TEST(Frame, WrittenFramesByteForByte) {
    uint8_t out[4096];
    const uint32_t tgs[] = {91, 2600};
    const uint8_t nonce[6] = {1, 2, 3, 4, 5, 6};
    uint8_t key[16];
    for (int i = 0; i < 16; i++)
        key[i] = (uint8_t)(0xA0 + i);
    EXPECT_EQ(take(out, frame_heartbeat(out, sizeof out)), (Bytes{0, 0, 0, 2, 0, 1}));
    EXPECT_EQ(take(out, frame_proto_ver(out, sizeof out)), (Bytes{0, 0, 0, 6, 0, 5, 0, 3, 0, 0}));
    EXPECT_EQ(take(out, frame_start_encryption_request(out, sizeof out)),
              (Bytes{0, 0, 0, 2, 0, 0x0E}));
    EXPECT_EQ(take(out, frame_ca_bundle_request(out, sizeof out)), (Bytes{0, 0, 0, 2, 0, 0x14}));
    EXPECT_EQ(take(out, frame_select_tg(out, sizeof out, 0x01020304)),
              (Bytes{0, 0, 0, 6, 0, 0x6A, 1, 2, 3, 4}));
    EXPECT_EQ(take(out, frame_request_qsy(out, sizeof out, 12399)),
              (Bytes{0, 0, 0, 6, 0, 0x6D, 0, 0, 0x30, 0x6F}));
    EXPECT_EQ(take(out, frame_request_qsy(out, sizeof out, 0)),
              (Bytes{0, 0, 0, 6, 0, 0x6D, 0, 0, 0, 0}));
    // Length 12 is 2 for the type, 2 for the count and 4 for each of two talkgroups; 2600 is
    // 0x0A28. With count 0 the array is not represented and the length drops to 4.
    EXPECT_EQ(take(out, frame_tg_monitor(out, sizeof out, tgs, 2)),
              (Bytes{0, 0, 0, 12, 0, 0x6B, 0, 2, 0, 0, 0, 91, 0, 0, 0x0A, 0x28}));
    EXPECT_EQ(take(out, frame_tg_monitor(out, sizeof out, tgs, 0)),
              (Bytes{0, 0, 0, 4, 0, 0x6B, 0, 0}));

    // 29 counts the type (2), the string count (2), five callsign characters and the 20 zero bytes
    // appended below.
    Bytes auth = {0, 0, 0, 29, 0, 0x0B, 0, 5, 'N', '0', 'C', 'A', 'L'};
    auth.resize(auth.size() + 20, 0);
    EXPECT_EQ(take(out, frame_auth_response(out, sizeof out, "N0CAL")), auth);

    // 32 is type 2, nonce 2 + 6, key 2 + 16 and text 2 + 2; each part carries its own 16-bit
    // count.
    Bytes node = {0, 0, 0, 32, 0, 0x6F, 0, 6, 1, 2, 3, 4, 5, 6, 0, 16};
    node.insert(node.end(), key, key + 16);
    node.insert(node.end(), {0, 2, '{', '}'});
    EXPECT_EQ(take(out, frame_node_info(out, sizeof out, nonce, key, "{}", 2)), node);
    EXPECT_EQ(node.size(), 2u + 34u);
}

// Writers return -1 both when the buffer is too small and when a string exceeds its 16-bit count.
// ProtoVer needs 10 bytes, so 9 fail; a 40-character callsign needs 4 + 2 + 2 + 40 + 20 = 68, more
// than 64.
TEST(Frame, WritersRefuseWhatDoesNotFit) {
    uint8_t out[64];
    EXPECT_EQ(frame_proto_ver(out, 9), -1);
    EXPECT_EQ(frame_auth_response(out, sizeof out, std::string(40, 'X').c_str()), -1);
    std::string huge(65536, 'X');
    std::vector<uint8_t> big(70000);
    // Here the buffer has room (65536 + 28 is below 70000), so the refusal comes from the count,
    // which ends at 65535. One character fewer is accepted.
    EXPECT_EQ(frame_auth_response(big.data(), big.size(), huge.c_str()), -1);
    EXPECT_EQ(frame_auth_response(big.data(), big.size(), huge.substr(1).c_str()), 65535 + 28);
}

TEST(Frame, MessageNames) {
    struct {
        unsigned type;
        const char *name;
    } cases[] = {{1, "Unknown"},     {5, "ProtoVer"},          {13, "Unknown"},
                 {18, "ClientCert"}, {21, "CABundleResponse"}, {100, "ServerInfo"},
                 {107, "TgMonitor"}, {109, "RequestQsy"},      {114, "StartUdpEncryption"},
                 {999, "Unknown"}};
    for (auto &c : cases)
        EXPECT_STREQ(msg_name(c.type), c.name) << c.type;
}

// The maximum is inclusive and applies to the length field, without the four prefix bytes. A frame
// one byte short of complete still asks for more.
TEST(Frame, ScanLimits) {
    std::vector<uint8_t> buf(4 + RLV_FRAME_MAX + 1, 0);
    size_t len = 99;
    put_u32(buf.data(), RLV_FRAME_MAX);
    EXPECT_EQ(frame_scan(buf.data(), 4 + RLV_FRAME_MAX - 1, &len), FRAME_NEED_MORE);
    EXPECT_EQ(frame_scan(buf.data(), 4 + RLV_FRAME_MAX, &len), FRAME_READY);
    EXPECT_EQ(len, (size_t)RLV_FRAME_MAX);
    put_u32(buf.data(), RLV_FRAME_MAX + 1);
    // Four bytes are enough to reject the frame, so an oversized body never has to be buffered
    // first. With three, the length itself is incomplete and no verdict is possible.
    EXPECT_EQ(frame_scan(buf.data(), 4, &len), FRAME_OVERSIZED);
    EXPECT_EQ(frame_scan(buf.data(), 3, &len), FRAME_NEED_MORE);
}

TEST(Frame, TakeSkipsNothingAndKeepsTheRest) {
    // Frames of length 0 and 1 come out as such (the reader drops them) and
    // the next frame follows intact.
    rlv_conn conn{};
    conn_reset(&conn);
    // Three frames back to back: 4 + 0, 4 + 1 and 4 + 2 bytes, 15 in all, which is why in_used
    // must end at 0.
    Bytes in = {0, 0, 0, 0, 0, 0, 0, 1, 0x55, 0, 0, 0, 2, 0, 1};
    conn.in_buf = (uint8_t *)malloc(in.size());
    memcpy(conn.in_buf, in.data(), in.size());
    conn.in_used = conn.in_cap = in.size();
    // tls_take_frame is given no capacity, so the caller must supply enough room; the largest body
    // here is 2 bytes.
    uint8_t body[16];
    size_t len = 0;
    ASSERT_EQ(tls_take_frame(&conn, body, &len), FRAME_READY);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(tls_take_frame(&conn, body, &len), FRAME_READY);
    EXPECT_EQ(len, 1u);
    ASSERT_EQ(tls_take_frame(&conn, body, &len), FRAME_READY);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(get_u16(body), 1);
    EXPECT_EQ(tls_take_frame(&conn, body, &len), FRAME_NEED_MORE);
    EXPECT_EQ(conn.in_used, 0u);
    free(conn.in_buf);
}

TEST(Frame, ReadStr16) {
    // type, "ABCDEF", u16 0x1234
    Bytes body = {0, 13, 0, 6, 'A', 'B', 'C', 'D', 'E', 'F', 0x12, 0x34};
    char out[4];
    // Reading starts behind the type. The offset then moves by the count field and the full
    // string, 2 + 2 + 6 = 10, even though three characters fit in out, so the next field is still
    // found.
    size_t off = 2;
    ASSERT_EQ(read_str16(body.data(), body.size(), &off, out, sizeof out), 0);
    EXPECT_STREQ(out, "ABC"); // cut to the buffer
    EXPECT_EQ(off, 10u);      // but fully consumed
    EXPECT_EQ(get_u16(body.data() + off), 0x1234);

    struct {
        Bytes body;
        size_t off;
        int rc;
    } cases[] = {
        {{0, 13, 0, 7, 'A', 'B', 'C', 'D', 'E', 'F'}, 2, -1}, // count one past the end
        {{0, 13, 0}, 2, -1},                                  // count itself cut
        {{0, 13}, 2, -1},                                     // nothing left
        {{0, 13, 0, 0}, 2, 0},                                // empty string
        {{0, 13, 0, 1, 'Z'}, 2, 0},                           // exactly to the end
        {{0, 13}, 5, -1},                                     // offset past the body
    };
    for (auto &c : cases) {
        size_t o = c.off;
        char buf[8] = "junk";
        EXPECT_EQ(read_str16(c.body.data(), c.body.size(), &o, buf, sizeof buf), c.rc);
        // A failed read must leave the offset where it was.
        if (c.rc != 0) {
            EXPECT_EQ(o, c.off);
        }
    }
}

// Builds a ServerInfo body; a node_count of 0 or more replaces the true count, so the header can
// contradict the strings that follow.
static Bytes server_info(const std::vector<std::string> &nodes,
                         const std::vector<std::string> &codecs, int node_count = -1) {
    Bytes b = {0, 100, 0, 0, 0x01, 0x02};
    int n = node_count < 0 ? (int)nodes.size() : node_count;
    b.push_back((uint8_t)(n >> 8));
    b.push_back((uint8_t)n);
    for (auto &s : nodes) {
        b.push_back((uint8_t)(s.size() >> 8));
        b.push_back((uint8_t)s.size());
        b.insert(b.end(), s.begin(), s.end());
    }
    // The high byte is fixed at 0, so this helper handles fewer than 256 codecs, and codec names
    // shorter than 256 bytes.
    b.push_back(0);
    b.push_back((uint8_t)codecs.size());
    for (auto &s : codecs) {
        b.push_back(0);
        b.push_back((uint8_t)s.size());
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

TEST(Frame, ServerInfo) {
    rlv_server_info info;
    Bytes b = server_info({"N0CAL", "DL1ABC"}, {"GSM", "opus"});
    ASSERT_EQ(server_info_parse(b.data(), b.size(), &info), 0);
    EXPECT_EQ(info.client_id, 0x0102);
    EXPECT_EQ(info.node_count, 2);
    EXPECT_EQ(info.opus_offered, 1);

    // info is reused without clearing, so the parser itself has to replace the opus_offered of 1
    // left by the previous body.
    b = server_info({"N0CAL"}, {"GSM"});
    ASSERT_EQ(server_info_parse(b.data(), b.size(), &info), 0);
    EXPECT_EQ(info.node_count, 1);
    EXPECT_EQ(info.opus_offered, 0);

    // A node count larger than the strings present: count 0, no codecs read.
    b = server_info({"N0CAL"}, {"OPUS"}, 500);
    ASSERT_EQ(server_info_parse(b.data(), b.size(), &info), 0);
    EXPECT_EQ(info.node_count, 0);
    EXPECT_EQ(info.opus_offered, 0);

    // Every truncation of a valid body parses without reading past it.
    b = server_info({"N0CAL", "DL1ABC"}, {"OPUS"});
    for (size_t cut = 0; cut < b.size(); cut++) {
        // Copying the prefix keeps the rest of b out of the parser's buffer, so an overread cannot
        // quietly land on valid bytes.
        Bytes part(b.begin(), b.begin() + (long)cut);
        int rc = server_info_parse(part.data(), part.size(), &info);
        // The first six bytes, up to and including the client id, are mandatory. From 6 on, a cut
        // inside the lists still returns 0.
        EXPECT_EQ(rc, cut <= 5 ? -1 : 0) << cut;
    }
}
