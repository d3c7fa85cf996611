// The About box's text: version, the theme line with and without an Omarchy
// theme (names are escaped, not interpreted), and the running Qt version.
#include "base/version.h"
#include "tests/support/temp_dir.h"
#include "theme/omarchy_theme.h"
#include "ui/about_box.h"
#include "ui/app_icon.h"

#include <QDir>
#include <QImage>

#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(AboutBox, NamesVersionThemeAndToolkit) {
    TempDir tmp;
    // A theme folder whose name would be markup, and a "%2" that a second
    // substitution pass would replace.
    const std::string dir = tmp.path() + "/Night <b>&amp; %2";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    std::ofstream(dir + "/colors.toml") << "background = \"#101010\"\n";

    struct Case {
        const char *name;
        bool withTheme;
        QString themeLine;
    } cases[] = {
        {"no theme", false, "No Omarchy theme was found, so the built-in palette is used."},
        {"theme", true,
         "Styled live from the Omarchy theme <b>Night &lt;b&gt;&amp;amp; %2</b>, in "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withTheme)
            qputenv("RLV_OMARCHY_THEME_DIR", QByteArray::fromStdString(dir));
        else
            qputenv("RLV_OMARCHY_THEME_DIR", QByteArray::fromStdString(tmp.path() + "/none"));
        OmarchyTheme::instance()->reload();
        const QString text = aboutBoxText();
        EXPECT_TRUE(text.startsWith(QStringLiteral("<h3>Relvane " RLV_VERSION "</h3><p>A desktop "
                                                   "client for SvxLink reflectors, for Omarchy."
                                                   "</p><p>")))
            << text.toStdString();
        EXPECT_NE(text.indexOf(c.themeLine), -1) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("running on Qt %1.</p>").arg(qVersion())))
            << text.toStdString();
    }
    qunsetenv("RLV_OMARCHY_THEME_DIR");
}

TEST(AppIcon, WindowIconHasEverySizeDrawn) {
    const QIcon icon = appWindowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512, 1024}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_EQ(image.size(), QSize(size, size));
        // A drawn icon: its centre is the opaque mark, its corners clear.
        EXPECT_EQ(image.pixelColor(size / 2, size / 2).alpha(), 255);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    }
}

} // namespace
