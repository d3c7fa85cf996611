// The real program in window-only screenshot mode takes the theme's
// background and foreground.
#include "tests/theme/test_support.h"
#include "theme/colour_parse.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The tolerance is inclusive and applies to each channel on its own; alpha is not compared.
bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Visits each pixel of the image, so a null image gives 0.
int countNear(const QImage &img, const QColor &c, int tolerance) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (near(img.pixelColor(x, y), c, tolerance)) ++n;
    return n;
}

} // namespace

TEST(Screenshot, WindowTakesTheThemeColours) {
    struct Case {
        const char *name;
        const char *colours; // nullptr: no theme directory at all
        QColor background, foreground;
    } cases[] = {
        {"dark", "background = \"#16161e\"\nforeground = \"#dcd7ba\"\naccent = \"#ff9e3b\"\n",
         QColor(0x16, 0x16, 0x1e), QColor(0xdc, 0xd7, 0xba)},
        {"light",
         "mode = \"light\"\nbackground = \"#f4f1e8\"\nforeground = \"#2b2b2b\"\naccent = "
         "\"#1f6feb\"\n",
         QColor(0xf4, 0xf1, 0xe8), QColor(0x2b, 0x2b, 0x2b)},
        {"built-in", nullptr, QColor(0x1a, 0x1b, 0x26), QColor(0xa9, 0xb1, 0xd6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        // Starts from the real environment so that the program finds what it needs to run, then
        // replaces or removes the variables that could bring in the user's own settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", tmp.path() + "/home");
        env.insert("XDG_CACHE_HOME", tmp.path() + "/cache");
        env.remove("XDG_CONFIG_HOME");
        env.remove("XDG_STATE_HOME");
        env.remove("RELVANE_CONF");
        // The offscreen platform lets the test run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("RLV_WINDOW_ONLY", "1");
        const QString shot = tmp.path() + "/shot.png";
        env.insert("RLV_SCREENSHOT", shot);
        if (c.colours) {
            const QString dir = tmp.path() + "/" + c.name;
            QDir().mkpath(dir);
            writeInPlace(dir + "/colors.toml", c.colours);
            env.insert("RLV_OMARCHY_THEME_DIR", dir);
        } else {
            // The variable may be set where the tests run. With it gone and HOME pointing to a
            // directory that was never created, the built-in colours remain.
            env.remove("RLV_OMARCHY_THEME_DIR");
        }
        QProcess p;
        p.setProcessEnvironment(env);
        // Both output channels end up in one stream, so the message for a wrong exit code also
        // shows what went to stderr.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(RLV_RELVANE_BIN), {});
        // This is also false when the program could not be started at all.
        ASSERT_TRUE(p.waitForFinished(20000)) << "the program did not quit after its screenshot";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();

        const QImage img(shot);
        ASSERT_FALSE(img.isNull()) << "no screenshot at " << shot.toStdString();
        // A pixel near the corner shows plain background, so it is compared exactly.
        EXPECT_EQ(hexRgb(img.pixelColor(2, 2)), hexRgb(c.background));
        // The volume slider's filled part and its knob are drawn in the
        // foreground colour.
        EXPECT_GT(countNear(img, c.foreground, 10), 60);
    }
}
