// The station description: locator, JSON escaping and the NodeInfo text.
#include "link/internal/nodeinfo.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

// Checks how a configured position and free text become the NodeInfo JSON. The locator and
// escaping rules are tested alone first, then through nodeinfo_json, whose output contains both.
// Latitude and longitude both at zero mean that no position is set, and this has to hold in the
// locator and in the JSON alike.
TEST(Locator, Positions) {
    // For -33.25, 151.5 the longitude is shifted to 331.5: 16 fields of 20 degrees give Q, 5
    // squares of 2 give 5, and the remaining 1.5 * 12 = 18 gives s. The upper limits 90 and 180
    // are valid and stay in field R, while anything beyond them gives an empty string.
    struct {
        double lat, lon;
        const char *loc;
    } cases[] = {
        {-33.25, 151.5, "QF56ss"}, {90.0, 180.0, "RR00aa"},
        {-90.0, -180.0, "AA00aa"}, {51.0543, 13.7373, "JO61ub"},
        {0.0, 4.35, "JJ20ea"},     {0.0, 0.0, ""},
        {90.5, 10.0, ""},          {10.0, -180.01, ""},
        {40.0, -74.0, "FN30aa"},
    };
    for (auto &c : cases) {
        // Prefilled so that a rejected position must actively write the empty string.
        char out[8] = "junk";
        locator_from_position(out, sizeof out, c.lat, c.lon);
        EXPECT_STREQ(out, c.loc) << c.lat << "," << c.lon;
    }
}

TEST(JsonEscape, Rules) {
    // With capacity 5, the quote in ab"cd sits at index 2 and 2 + 3 is not below 5, so output
    // stops there and c and d are not tried. Control characters are dropped, not escaped.
    struct {
        const char *in;
        size_t cap;
        const char *out;
    } cases[] = {
        {"Dresden \"Ost\"", 64, "Dresden \\\"Ost\\\""},
        {"back\\slash", 64, "back\\\\slash"},
        {"tab\there\nnl", 64, "tabherenl"},
        {"abcdef", 4, "ab"}, // ordinary characters while index + 2 < capacity
        {"ab\"cd", 5, "ab"}, // an escape that does not fit ends the output
        {"a\"", 4, "a"},     // the escape needs index + 3 < capacity
        {"a\"", 5, "a\\\""},
        {"", 1, ""},
    };
    for (auto &c : cases) {
        char out[64];
        // No zero byte is left in the buffer, so the terminator has to come from json_escape.
        memset(out, 'X', sizeof out);
        json_escape(c.in, out, c.cap);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_LT(strlen(out), c.cap);
    }
}

TEST(NodeInfoJson, WithAndWithoutPosition) {
    rlv_config cfg{};
    strcpy(cfg.callsign, "N0CAL");
    strcpy(cfg.location, "Sydney \"Harbour\"\t");
    cfg.latitude = -33.25;
    cfg.longitude = 151.5;
    char out[2048];
    int n = nodeinfo_json(&cfg, out, sizeof out);
    EXPECT_EQ(n, (int)strlen(out));
    EXPECT_STREQ(
        out, "{\"nodeLocation\":\"Sydney "
             "\\\"Harbour\\\"\",\"hidden\":false,\"sysop\":\"N0CAL\",\"qth\":[{"
             "\"name\":\"Relvane-CLI\",\"pos\":{\"lat\":\"-33.2500000\",\"long\":\"151.5000000\","
             "\"loc\":"
             "\"QF56ss\"},\"rx\":{\"A\":{\"name\":\"Rx1\"}},\"tx\":{\"A\":{\"name\":\"Tx1\"}}}]}");
    cfg.latitude = cfg.longitude = 0.0;
    nodeinfo_json(&cfg, out, sizeof out);
    EXPECT_NE(strstr(out, "\"pos\":{\"lat\":\"\",\"long\":\"\",\"loc\":\"\"}"), nullptr);
    // One nonzero coordinate is enough for a position, so latitude 0 is printed as a number.
    cfg.longitude = 4.35;
    nodeinfo_json(&cfg, out, sizeof out);
    EXPECT_NE(strstr(out, "\"lat\":\"0.0000000\",\"long\":\"4.3500000\""), nullptr);
}

TEST(NodeInfoJson, LongFieldsAreCutToTheirLimits) {
    rlv_config cfg{};
    memset(cfg.location, '"', sizeof cfg.location - 1); // 63 quotes -> 126 escaped characters
    // The last byte stays zero from cfg{} and terminates the string.
    memset(cfg.callsign, 'W', sizeof cfg.callsign - 1);
    char out[2048];
    int n = nodeinfo_json(&cfg, out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_NE(strstr(out, std::string(31, 'W').c_str()), nullptr);
    EXPECT_LE(n, 2047);

    // Escaped texts may use their whole limit: 62 characters for the callsign,
    // so 31 backslashes all survive as 31 escaped pairs.
    memset(cfg.callsign, '\\', sizeof cfg.callsign - 1);
    nodeinfo_json(&cfg, out, sizeof out);
    // The surrounding quotes pin the length to exactly 62 characters, so a cut pair would not
    // match.
    EXPECT_NE(strstr(out, ("\"sysop\":\"" + std::string(62, '\\') + "\"").c_str()), nullptr);
}
