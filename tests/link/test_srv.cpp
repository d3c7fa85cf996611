// SRV answer parsing from hand-made DNS messages.
#include "link/internal/srv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v in network byte order, high byte first: 5301 (0x14B5) goes out as
// 0x14, 0xB5.
static void put16(Bytes &b, unsigned v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}

// Encodes a dotted name as length-prefixed labels closed by a zero byte: "a.example.org" becomes 1
// a, 7 example, 3 org, 0. Labels must stay below 64 bytes, because DNS reads a length byte with
// its two top bits set as a compression pointer.
static void put_name(Bytes &b, const std::string &name) {
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        b.push_back((uint8_t)(dot - start));
        b.insert(b.end(), name.begin() + (long)start, name.begin() + (long)dot);
        start = dot + 1;
    }
    b.push_back(0);
}

struct Rr {
    unsigned type, priority, weight, port;
    std::string target; // "." for the root
};

static Bytes answer(const std::vector<Rr> &rrs) {
    Bytes b;
    put16(b, 0x1234);
    put16(b, 0x8180);
    put16(b, 1);
    // The answer count follows the list, so an empty rrs gives a well-formed reply with no
    // answers.
    put16(b, (unsigned)rrs.size());
    put16(b, 0);
    put16(b, 0);
    put_name(b, "_svxreflector._tcp.example.org");
    put16(b, 33);
    put16(b, 1);
    for (const Rr &r : rrs) {
        b.push_back(0xC0); // name: pointer to the question
        // The header is six 16-bit fields, so the question's name starts at offset 12.
        b.push_back(12);
        put16(b, r.type);
        put16(b, 1);
        put16(b, 0);
        put16(b, 300);
        // The record data is built aside because its length has to be written before it.
        Bytes rd;
        if (r.type == 33) {
            put16(rd, r.priority);
            put16(rd, r.weight);
            put16(rd, r.port);
            // put_name would turn "." into an empty label plus the terminator, two zero bytes,
            // whereas the root is a single one.
            if (r.target == ".")
                rd.push_back(0);
            else
                put_name(rd, r.target);
        } else {
            // Any type other than 33 gets a four-byte address as data, which lets a case mix in a
            // record the parser has to skip.
            rd = {127, 0, 0, 1};
        }
        put16(b, (unsigned)rd.size());
        b.insert(b.end(), rd.begin(), rd.end());
    }
    return b;
}

// The lower priority number comes first, and at equal priority the larger weight. A root target is
// neither returned nor counted, even when its priority is the best.
TEST(Srv, OrderByPriorityThenWeight) {
    struct Case {
        std::vector<Rr> rrs;
        int count;
        const char *first;
        unsigned port;
    } cases[] = {
        {{{33, 10, 0, 5300, "b.example.org"}, {33, 5, 0, 5301, "a.example.org"}},
         2,
         "a.example.org",
         5301},
        {{{33, 5, 10, 5300, "light.example.org"}, {33, 5, 60, 5302, "heavy.example.org"}},
         2,
         "heavy.example.org",
         5302},
        {{{33, 0, 0, 5300, "."}}, 0, nullptr, 0},
        {{{33, 0, 0, 5300, "."}, {33, 9, 0, 5305, "only.example.org"}},
         1,
         "only.example.org",
         5305},
        {{{1, 0, 0, 0, ""}, {33, 1, 1, 5310, "srv.example.org"}}, 1, "srv.example.org", 5310},
        {{}, 0, nullptr, 0},
    };
    for (auto &c : cases) {
        Bytes msg = answer(c.rrs);
        rlv_srv_record out[RLV_SRV_MAX];
        int n = srv_parse_answer(msg.data(), (int)msg.size(), out, RLV_SRV_MAX);
        ASSERT_EQ(n, c.count);
        if (n > 0) {
            EXPECT_STREQ(out[0].target, c.first);
            EXPECT_EQ(out[0].port, c.port);
        }
    }
}

TEST(Srv, AtMostEightRecordsAndBrokenMessages) {
    std::vector<Rr> many;
    for (unsigned i = 0; i < 12; i++)
        many.push_back({33, 20 - i, 0, 5000 + i, "h" + std::to_string(i) + ".org"});
    // Priorities fall from 20 for h0 to 9 for h11, so the best records sit past the limit. Only h0
    // to h7 are kept, and h7 leads with 13.
    Bytes msg = answer(many);
    rlv_srv_record out[RLV_SRV_MAX];
    ASSERT_EQ(srv_parse_answer(msg.data(), (int)msg.size(), out, RLV_SRV_MAX), 8);
    EXPECT_STREQ(out[0].target, "h7.org"); // lowest priority among the first eight kept
    for (size_t cut = 0; cut < 12; cut++)
        EXPECT_EQ(srv_parse_answer(msg.data(), (int)cut, out, RLV_SRV_MAX), -1);
    // A record cut short of its data is not taken and nothing crashes.
    for (size_t cut = 12; cut < msg.size(); cut++) {
        // The count depends on how many whole records survive the cut, so just the upper bound is
        // checked.
        int n = srv_parse_answer(msg.data(), (int)cut, out, RLV_SRV_MAX);
        EXPECT_LE(n, 8);
    }
}
