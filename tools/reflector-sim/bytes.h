// Big-endian field helpers for control frames and datagrams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

inline void put_u16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put_u32(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put_str16(Bytes &b, const std::string &s) {
    put_u16(b, uint16_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
inline void put_vec16(Bytes &b, const uint8_t *p, size_t n) {
    put_u16(b, uint16_t(n));
    b.insert(b.end(), p, p + n);
}
inline uint16_t get_u16(const uint8_t *p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t get_u32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Sequential reader over one frame body; every read checks the bounds and
// marks the reader failed instead of running past the end.
struct Reader {
    const uint8_t *p = nullptr;
    size_t n = 0;
    size_t off = 0;
    bool ok = true;

    Reader(const uint8_t *data, size_t len) : p(data), n(len) {}
    size_t left() const { return ok ? n - off : 0; }
    uint16_t u16() {
        if (!ok || n - off < 2) {
            ok = false;
            return 0;
        }
        uint16_t v = get_u16(p + off);
        off += 2;
        return v;
    }
    uint32_t u32() {
        if (!ok || n - off < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = get_u32(p + off);
        off += 4;
        return v;
    }
    Bytes vec16() {
        uint16_t c = u16();
        if (!ok || n - off < c) {
            ok = false;
            return {};
        }
        Bytes v(p + off, p + off + c);
        off += c;
        return v;
    }
    std::string str16() {
        Bytes v = vec16();
        return std::string(v.begin(), v.end());
    }
};

// A whole frame: u32 body length, u16 type, then the fields in `body`.
inline Bytes make_frame(uint16_t type, const Bytes &fields = {}) {
    Bytes f;
    f.reserve(6 + fields.size());
    put_u32(f, uint32_t(2 + fields.size()));
    put_u16(f, type);
    f.insert(f.end(), fields.begin(), fields.end());
    return f;
}

std::string to_hex(const uint8_t *p, size_t n);
bool from_hex(const std::string &hex, Bytes &out);

} // namespace sim
