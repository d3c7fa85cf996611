// The About box's text: version, the theme line with and without an Omarchy
// theme (names are escaped, not interpreted), and the running Qt version.
#include "base/version.h"
#include "tests/support/temp_dir.h"
#include "theme/omarchy_theme.h"
#include "ui/about_box.h"
#include "ui/app_icon.h"

#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <fstream>
#include <gtest/gtest.h>
#include <malloc.h>
#include <vector>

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

void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Anonymous resident memory of this process, in kB.
long rssAnonKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// Decoded, the ten sizes are 5.6 MB (the 1024 px image alone 4 MB): an icon
// costs that only while its pixmaps are being asked for, not for its life.
TEST(AppIcon, WindowIconDecodesOnDemandAndLetsGo) {
    malloc_trim(0); // what earlier tests freed would hide the images
    const long before = rssAnonKb();
    ASSERT_GT(before, 0);
    std::vector<QIcon> icons;
    for (int i = 0; i < 4; ++i)
        icons.push_back(appWindowIcon(300));
    for (const QIcon &icon : icons)
        ASSERT_FALSE(icon.isNull());
    EXPECT_LT(rssAnonKb() - before, 8192) << "the icons were decoded when made";

    // X11 asks for every size twice for each new window: one decoding.
    const QIcon &icon = icons[0];
    const qint64 first = icon.pixmap(1024, 1024).cacheKey();
    EXPECT_EQ(icon.pixmap(1024, 1024).cacheKey(), first) << "decoded again at once";
    runEventsFor(600);
    const QPixmap again = icon.pixmap(1024, 1024);
    EXPECT_NE(again.cacheKey(), first) << "the decoded image was kept";
    EXPECT_EQ(again.size(), QSize(1024, 1024));

    // A size in between comes from the next larger image, scaled down; a
    // larger one is the largest image, not scaled up.
    EXPECT_EQ(icon.pixmap(100, 100).size(), QSize(100, 100));
    EXPECT_EQ(icon.actualSize(QSize(100, 100)), QSize(100, 100));
    EXPECT_EQ(icon.actualSize(QSize(2000, 2000)), QSize(1024, 1024));
    EXPECT_EQ(icon.pixmap(2000, 2000).size(), QSize(1024, 1024));
}

} // namespace
