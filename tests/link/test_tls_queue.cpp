// The TLS output queue's growth and its 1 MiB limit.
#include "link/internal/link_record.h"
#include "link/internal/tls_io.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

// The record has no TLS session, so nothing drains the queue and its fill level is exactly what
// was queued.
TEST(TlsQueue, GrowsByDoublingAndRefusesPastOneMebibyte) {
    rlv_conn conn{};
    conn_reset(&conn);
    std::vector<uint8_t> chunk(100000);
    for (size_t i = 0; i < chunk.size(); i++)
        chunk[i] = (uint8_t)i;
    size_t queued = 0;
    // Ten chunks fit, 1,000,000 bytes; an eleventh would pass 1,048,576.
    while (queued + chunk.size() <= RLV_TLS_BUFFER_LIMIT) {
        ASSERT_EQ(tls_queue(&conn, chunk.data(), chunk.size()), 0);
        queued += chunk.size();
    }
    EXPECT_EQ(conn.out_used, queued);
    // Half the limit, 524,288, can't hold the ten chunks, so the last doubling lands on the limit
    // itself.
    EXPECT_EQ(conn.out_cap, (size_t)RLV_TLS_BUFFER_LIMIT);
    std::vector<uint8_t> before(conn.out_buf, conn.out_buf + conn.out_used);

    // A refusal is all or nothing: 48,576 bytes are still free, yet no part of the chunk is taken
    // and the connection is not marked broken.
    EXPECT_EQ(tls_queue(&conn, chunk.data(), chunk.size()), -1);
    EXPECT_EQ(conn.out_used, queued);
    EXPECT_EQ(std::vector<uint8_t>(conn.out_buf, conn.out_buf + conn.out_used), before);
    EXPECT_EQ(conn.broken, 0);
    // What still fits is accepted.
    size_t room = RLV_TLS_BUFFER_LIMIT - queued;
    EXPECT_EQ(tls_queue(&conn, chunk.data(), room), 0);
    EXPECT_EQ(conn.out_used, (size_t)RLV_TLS_BUFFER_LIMIT);
    // The queue's buffer is heap memory that this test releases itself.
    free(conn.out_buf);
}

TEST(TlsQueue, BrokenConnectionRefusesEverything) {
    rlv_conn conn{};
    conn_reset(&conn);
    const uint8_t b[2] = {1, 2};
    // Queueing zero bytes on a healthy connection succeeds and adds nothing.
    EXPECT_EQ(tls_queue(&conn, b, 0), 0);
    EXPECT_EQ(conn.out_used, 0u);
    conn.broken = 1;
    EXPECT_EQ(tls_queue(&conn, b, 2), -1);
    EXPECT_EQ(tls_flush(&conn), -1);
    EXPECT_EQ(tls_fill(&conn), -1);
}
