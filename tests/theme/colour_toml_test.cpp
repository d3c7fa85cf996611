// Colour values and the TOML subset reader.
#include "tests/theme/test_support.h"
#include "theme/colour_parse.h"
#include "theme/toml_reader.h"

#include <gtest/gtest.h>

namespace {

// For a rejected text the channel values are placeholders; the test moves on before reading them.
struct ColourCase {
    const char *text;
    bool accepted;
    int r, g, b, a;
};

// Alpha comes last in the eight digit form, while QColor itself reads #AARRGGBB. In the decimal
// form an alpha up to 1 is a fraction, so 0.5 gives 127.5, rounded to 128, and 1 gives 255. Names
// and #fff are rejected although QColor would accept them.
const ColourCase kColourCases[] = {
    {"transparent", true, 0, 0, 0, 0},
    {"  TransParent ", true, 0, 0, 0, 0},
    {"#1a1b26", true, 0x1a, 0x1b, 0x26, 255},
    {"#1A1B2680", true, 0x1a, 0x1b, 0x26, 0x80},
    {"  #ffffff  ", true, 255, 255, 255, 255},
    {"rgb(7aa2f7)", true, 0x7a, 0xa2, 0xf7, 255},
    {"rgba(33ccffee)", true, 0x33, 0xcc, 0xff, 0xee},
    {"rgba( 33ccff )", true, 0x33, 0xcc, 0xff, 255},
    {"rgb(10, 20, 30)", true, 10, 20, 30, 255},
    {"rgba(10,20,30,0.5)", true, 10, 20, 30, 128},
    {"rgba(10, 20, 30, 1)", true, 10, 20, 30, 255},
    {"rgba(10, 20, 30, 0)", true, 10, 20, 30, 0},
    {"rgba(10, 20, 30, 128)", true, 10, 20, 30, 128}, // above 1: already 0..255
    {"rgb(255, 255, 255)", true, 255, 255, 255, 255},
    {"rgb(256, 0, 0)", false, 0, 0, 0, 0},
    {"rgba(0, 300, 0, 0.5)", false, 0, 0, 0, 0},
    {"rgb(-1, 0, 0)", false, 0, 0, 0, 0},
    {"rgb(1, 2)", false, 0, 0, 0, 0},
    {"red", false, 0, 0, 0, 0},
    {"white", false, 0, 0, 0, 0},
    {"#fff", false, 0, 0, 0, 0},
    {"#1a1b2", false, 0, 0, 0, 0},
    {"#1a1b26ff00", false, 0, 0, 0, 0},
    {"1a1b26", false, 0, 0, 0, 0},
    {"rgba(33ccffe)", false, 0, 0, 0, 0},
    {"hsl(0, 0%, 0%)", false, 0, 0, 0, 0},
    {"", false, 0, 0, 0, 0},
};

} // namespace

TEST(ColourValue, EveryFormAndTheRejects) {
    for (const ColourCase &c : kColourCases) {
        SCOPED_TRACE(c.text);
        // An unusual colour with four different channels, so that even a partial write by a failed
        // parse would show.
        const QColor sentinel(1, 2, 3, 4);
        QColor out = sentinel;
        const bool ok = parseColourValue(QString::fromUtf8(c.text), &out);
        ASSERT_EQ(ok, c.accepted);
        if (!ok) {
            EXPECT_EQ(out, sentinel) << "a rejected value must leave the colour alone";
            continue;
        }
        EXPECT_EQ(out.red(), c.r);
        EXPECT_EQ(out.green(), c.g);
        EXPECT_EQ(out.blue(), c.b);
        EXPECT_EQ(out.alpha(), c.a);
    }
}

TEST(ColourValue, MixAlphaAndText) {
    // Per channel a + (b - a) * t, opaque whatever the inputs' alpha.
    const QColor mixed = mixColour(QColor(0, 100, 200, 10), QColor(100, 200, 0, 50), 0.25);
    // Red is 0 + 100 * 0.25 = 25, green 100 + 100 * 0.25 = 125, blue 200 - 200 * 0.25 = 150.
    EXPECT_EQ(mixed, QColor(25, 125, 150, 255));
    EXPECT_EQ(cssRgba(colourWithAlpha(QColor(0xa9, 0xb1, 0xd6), 0.62)),
              "rgba(169, 177, 214, 0.620)");
    // Factors outside 0 to 1 are clamped: 7.0 gives full opacity, and -1.0 further down gives
    // none.
    EXPECT_EQ(cssRgba(colourWithAlpha(QColor(0xa9, 0xb1, 0xd6), 7.0)),
              "rgba(169, 177, 214, 1.000)");
    // The factor scales the alpha a colour already has instead of replacing it: 128 / 255 * 0.5 is
    // 0.251.
    EXPECT_EQ(cssRgba(colourWithAlpha(QColor(10, 20, 30, 128), 0.5)), "rgba(10, 20, 30, 0.251)");
    EXPECT_EQ(cssRgba(colourWithAlpha(QColor(10, 20, 30), -1.0)), "rgba(10, 20, 30, 0.000)");
    // Alpha is dropped and the digits are in lower case.
    EXPECT_EQ(hexRgb(QColor(0xAB, 0xCD, 0xEF, 0x10)), "#abcdef");
}

TEST(TomlReader, SectionsCommentsQuotesAndRepeats) {
    // Mixes both kinds of line ending and puts broken lines between good ones, to show that a bad
    // line is skipped without ending the read.
    const QString text = QStringLiteral("# a comment line\n"
                                        "title = \"a # inside quotes\"   # a real comment\n"
                                        "single = 'it''s # still text'\n"
                                        "plain =   value with spaces   \n"
                                        "mismatched = \"abc'\n"
                                        "\r\n"
                                        "[colors]\r\n"
                                        "background = \"#000000\"\n"
                                        "  [section.sub-name]  \n"
                                        "key-one = 1\n"
                                        "key-one = 2\n"
                                        "this line has no equals sign\n"
                                        "= no key\n"
                                        "bad key = 3\n"
                                        "[not a section]\n"
                                        "after = x\n"
                                        "empty =\n");
    const TomlMap map = parseTomlSubset(text);
    EXPECT_EQ(map.value("title"), "a # inside quotes");
    // Only the outer pair of quotes is removed; those inside stay as written, and a # between
    // quotes starts no comment.
    EXPECT_EQ(map.value("single"), "it''s # still text");
    EXPECT_EQ(map.value("plain"), "value with spaces");
    // Quotes that do not pair up are kept as part of the value.
    EXPECT_EQ(map.value("mismatched"), "\"abc'");
    EXPECT_EQ(map.value("colors.background"), "#000000");
    // The key carries its section name in front, and the later of two equal keys wins.
    EXPECT_EQ(map.value("section.sub-name.key-one"), "2");
    // A header that does not match leaves the previous section open.
    EXPECT_EQ(map.value("section.sub-name.after"), "x");
    EXPECT_FALSE(map.contains("background"));
    EXPECT_FALSE(map.contains("bad key"));
    // A key without a value is left out altogether, so contains() is false for it.
    EXPECT_FALSE(map.contains("section.sub-name.empty"));
    // Four keys before any section, one under colors and two under section.sub-name. The count
    // catches a bad line stored under a key not asked for above.
    EXPECT_EQ(map.size(), 7);
}

TEST(TomlReader, MissingFileReadsAsEmpty) {
    // A file that cannot be found gives the same empty map as one with no keys.
    EXPECT_TRUE(readTomlFile(QStringLiteral("/nonexistent/dir/colors.toml")).isEmpty());
}
