/*
 * Builds the JSON text that describes this node to the reflector. nodeinfo_json escapes the
 * configured location and call sign, derives the locator from the position and puts them all into
 * one fixed template, which the login sends as NodeInfo. The functions share no state and write
 * only to the caller's buffers, cutting text that does not fit.
 */
#include "link/internal/nodeinfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Drops control characters and passes bytes above 127 through unchanged.
void json_escape(const char *in, char *out, size_t capacity) {
    if (capacity == 0) return;
    size_t o = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p; p++) {
        if (*p < 32) continue;
        if (*p == '"' || *p == '\\') {
            // Room is checked for the pair as a whole, so an escape is never split from its
            // character.
            if (o + 3 >= capacity) break;
            out[o++] = '\\';
            out[o++] = (char)*p;
        } else {
            if (o + 2 >= capacity) break;
            out[o++] = (char)*p;
        }
    }
    out[o] = '\0';
}

void locator_from_position(char *out, size_t size, double lat, double lon) {
    if (size == 0) return;
    out[0] = '\0';
    if (size < 7) return;
    if (lat == 0.0 && lon == 0.0) return;
    // Written as negated ranges so that NaN, which fails every comparison, is refused as well.
    if (!(lat >= -90.0 && lat <= 90.0) || !(lon >= -180.0 && lon <= 180.0)) return;
    // Latitude 51.27, longitude 7.1 gives x 187.1 and y 141.27: fields 9 and 14 (JO), remainders
    // 7.1 and 1.27 give 3 and 1, and the last 1.1 and 0.27 give 13 and 6 (ng), so "JO31ng".
    double x = lon + 180.0, y = lat + 90.0;
    // Whole parts, never negative; the characters are clamped to their
    // alphabets, the remainders use the unclamped values.
    auto whole = [](double v) { return v > 0 ? (int)std::trunc(v) : 0; };
    auto cap = [](int v, int hi) { return v < hi ? v : hi; };
    int a = whole(x / 20.0), b = whole(y / 10.0);
    double xr = x - 20.0 * a, yr = y - 10.0 * b;
    int c = whole(xr / 2.0), d = whole(yr);
    double xs = xr - 2.0 * c, ys = yr - d;
    int e = whole(xs / (1.0 / 12.0)), f = whole(ys / (1.0 / 24.0));
    // The caps matter at the upper edges: latitude 90 gives b = 18, which would be 'S', beyond the
    // last field letter 'R'.
    a = cap(a, 17);
    b = cap(b, 17);
    c = cap(c, 9);
    d = cap(d, 9);
    e = cap(e, 23);
    f = cap(f, 23);
    out[0] = (char)('A' + a);
    out[1] = (char)('A' + b);
    out[2] = (char)('0' + c);
    out[3] = (char)('0' + d);
    out[4] = (char)('a' + e);
    out[5] = (char)('a' + f);
    out[6] = '\0';
}

int nodeinfo_json(const rlv_config *cfg, char *out, size_t size) {
    char location[192], sysop[64]; // at most 190 and 62 escaped characters
    json_escape(cfg->location, location, sizeof location);
    json_escape(cfg->callsign, sysop, sizeof sysop);
    char lat[32] = "", lon[32] = "", loc[8] = "";
    // A position of exactly 0, 0 counts as not set, and all three fields are sent as empty
    // strings.
    if (!(cfg->latitude == 0.0 && cfg->longitude == 0.0)) {
        snprintf(lat, sizeof lat, "%.7f", cfg->latitude);
        snprintf(lon, sizeof lon, "%.7f", cfg->longitude);
        locator_from_position(loc, sizeof loc, cfg->latitude, cfg->longitude);
    }
    char buf[2048];
    int n =
        snprintf(buf, sizeof buf,
                 "{\"nodeLocation\":\"%s\",\"hidden\":false,\"sysop\":\"%s\",\"qth\":[{\"name\":"
                 "\"Relvane-CLI\",\"pos\":{\"lat\":\"%s\",\"long\":\"%s\",\"loc\":\"%s\"},\"rx\":{"
                 "\"A\":{\"name\":\"Rx1\"}},\"tx\":{\"A\":{\"name\":\"Tx1\"}}}]}",
                 location, sysop, lat, lon, loc);
    if (n < 0 || size == 0) {
        if (size) out[0] = '\0';
        return 0;
    }
    // snprintf returns the length it wanted, not what it stored, so n is cut to what `buf` holds
    // and then to what `out` can take.
    if (n > 2047) n = 2047;
    if ((size_t)n >= size) n = (int)size - 1;
    memcpy(out, buf, (size_t)n);
    out[n] = '\0';
    return n;
}
