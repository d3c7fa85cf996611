// Test entry point: a QApplication on the offscreen platform with a theme of
// distinct colours applied, and HOME moved into a temporary directory.
#include "tests/support/private_home.h"
#include "tests/ui/ui_test_support.h"
#include "theme/colour_parse.h"
#include "theme/omarchy_theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QTemporaryDir home;
    // The private home and the theme variable are in place before the application is built. home
    // is declared first, so its directory outlives app.
    use_private_home(home.path());
    qputenv("RLV_OMARCHY_THEME_DIR", (home.path() + QStringLiteral("/theme")).toLocal8Bit());
    {
        // The braces matter: leaving them destroys colours, which flushes and closes the file
        // before apply() can read the theme.
        QDir().mkpath(home.path() + QStringLiteral("/theme"));
        QFile colours(home.path() + QStringLiteral("/theme/colors.toml"));
        if (!colours.open(QIODevice::WriteOnly)) return 2;
        const auto line = [&](const char *key, const QColor &c) {
            colours.write(QStringLiteral("%1 = \"%2\"\n").arg(key, hexRgb(c)).toUtf8());
        };
        line("background", testcolour::bg);
        line("foreground", testcolour::fg);
        line("accent", testcolour::accent);
        line("color1", testcolour::red);
        line("color2", testcolour::green);
        line("color3", testcolour::yellow);
    }
    // QApplication takes its own options out of argc and argv, and InitGoogleTest then parses what
    // is left.
    QApplication app(argc, argv);
    OmarchyTheme::instance()->apply();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
