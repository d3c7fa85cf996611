/*
 * Turns bytes into lower-case hex text and reads such text back, in either case and with spaces or
 * colons between digits.
 */
#include "reflector-sim/bytes.h"

namespace sim {

std::string to_hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits pair up across separators, so "4:f" gives 0x4f. On a bad character out keeps the bytes
// read so far.
bool from_hex(const std::string &hex, Bytes &out) {
    out.clear();
    int hi = -1;
    for (char c : hex) {
        if (c == ' ' || c == ':') continue;
        int v = hex_value(c);
        if (v < 0) return false;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    // A high digit still waiting means an odd count, which fails; empty text succeeds with no
    // bytes.
    return hi < 0;
}

} // namespace sim
