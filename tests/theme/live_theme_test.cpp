// The theme object at run time: reloads on file changes with a 300 ms
// debounce, follows files that editors replace, and asks a (fake) hyprctl
// for the window rounding.
#include "tests/theme/test_support.h"
#include "theme/colour_parse.h"
#include "theme/omarchy_theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>

namespace {

// Each test gets its own temporary tree with a theme directory, a home and a bin directory holding
// the fake hyprctl. SetUp() fills the files and redirects the environment before it creates the
// theme object, so the object never sees the real home or desktop. Tests then change files or the
// fake answer and wait on the object's counters, which move only while the event loop runs.
class LiveTheme : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        themeDir = tmp.path() + "/kanagawa";
        binDir = tmp.path() + "/bin";
        homeDir = tmp.path() + "/home";
        QDir().mkpath(themeDir);
        QDir().mkpath(binDir);
        QDir().mkpath(homeDir + "/.config/hypr");
        // The script finds its data next to itself through $0, logs its arguments, prints
        // hyprctl.answer and exits with the number in hyprctl.status. Tests can thus change the
        // answer between queries without touching the script.
        writeScript("hyprctl", "#!/bin/sh\n"
                               "d=$(dirname \"$0\")\n"
                               "echo \"$*\" >> \"$d/hyprctl.calls\"\n"
                               "cat \"$d/hyprctl.answer\"\n"
                               "exit $(cat \"$d/hyprctl.status\")\n");
        setRounding("{\"option\":\"decoration:rounding\",\"int\":6,\"set\":true}", 0);
        writeColours("#102030");
        writeInPlace(themeDir + "/shell.toml", "[controls]\nnormal-fill-alpha = 0.05\n");
        homeEnv.emplace("HOME", homeDir.toLocal8Bit());
        themeEnv.emplace("RLV_OMARCHY_THEME_DIR", themeDir.toLocal8Bit());
        // The fake directory goes in front so that its hyprctl is found first. The rest of PATH
        // stays because the script itself needs dirname and cat.
        pathEnv.emplace("PATH", binDir.toLocal8Bit() + ":" + qgetenv("PATH"));
        theme.emplace();
    }

    // The wait is capped at 5 s and its result is ignored, so a stuck query delays the teardown
    // but does not block it. The theme goes while the environment is still redirected, since the
    // ScopedEnv members are destroyed only with the fixture.
    void TearDown() override {
        // Let running rounding queries end before their parent goes.
        waitUntil([&] { return theme->roundingQueriesDone() >= queriesStarted(); }, 5000);
        theme.reset();
    }

    // Counts on one rounding query per reload, which lets the reload counter stand for the number
    // of queries started.
    int queriesStarted() const { return theme->reloadCount(); }

    // The execute bit has to be set after writing, as a newly created file does not have it.
    // Calling this again for the same name replaces the script.
    void writeScript(const QString &name, const QByteArray &text) {
        const QString path = binDir + "/" + name;
        writeInPlace(path, text);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The script reads both files on each run, so call this before the reload that should see the
    // new answer.
    void setRounding(const QByteArray &answer, int status) {
        writeInPlace(binDir + "/hyprctl.answer", answer);
        writeInPlace(binDir + "/hyprctl.status", QByteArray::number(status));
    }

    // Only the background varies; foreground and accent stay fixed, so two calls differ in one
    // colour. The text goes between the quotes unescaped.
    void writeColours(const char *background) {
        writeInPlace(themeDir + "/colors.toml",
                     QByteArray("background = \"") + background +
                         "\"\nforeground = \"#d0d0d0\"\naccent = \"#e0a000\"\n");
    }

    // apply() and wait for the first rounding answer.
    void start() {
        theme->apply();
        ASSERT_TRUE(waitUntil([&] { return theme->roundingQueriesDone() >= 1; }, 5000));
    }

    // reload() by hand and wait for its rounding answer.
    void reloadAndSettle() {
        // The count is taken before the reload, so an answer that arrives straight away is still
        // seen as new.
        const int done = theme->roundingQueriesDone();
        theme->reload();
        ASSERT_TRUE(waitUntil([&] { return theme->roundingQueriesDone() > done; }, 5000));
    }

    // Members are destroyed in reverse order: the theme, then the environment overrides, and last
    // the directory they all point into.
    QTemporaryDir tmp;
    QString themeDir, binDir, homeDir;
    std::optional<ScopedEnv> homeEnv, themeEnv, pathEnv;
    std::optional<OmarchyTheme> theme;
};

} // namespace

TEST_F(LiveTheme, ReadsTheFilesAndAppliesThemToTheApplication) {
    start();
    const ThemeRecord &r = theme->record();
    EXPECT_TRUE(r.themeFound);
    // The name is the last component of the theme directory.
    EXPECT_EQ(r.themeName, "kanagawa");
    EXPECT_EQ(hexRgb(r.background), "#102030");
    EXPECT_DOUBLE_EQ(r.normalFillAlpha, 0.05);
    qApp->setStyleSheet(QString()); // the sheet wraps the base style; look under it
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    qApp->setStyleSheet(theme->styleSheet());
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontShowIconsInMenus));
    EXPECT_EQ(qApp->styleSheet(), theme->styleSheet());
    EXPECT_EQ(hexRgb(QApplication::palette().color(QPalette::Window)), "#102030");
    EXPECT_EQ(QApplication::font().pixelSize(), 12);
    EXPECT_EQ(QApplication::font().family(), r.fontFamily);
    // #102030 in decimal is 16, 32, 48, and the background is fully opaque.
    EXPECT_TRUE(theme->styleSheet().contains("rgba(16, 32, 48, 1.000)"));
}

TEST_F(LiveTheme, RoundingAnswerReappliesOnlyWhenItChanges) {
    start();
    EXPECT_EQ(theme->record().cornerRadius, 6);
    EXPECT_TRUE(theme->styleSheet().contains("border-radius: 6px"));
    QFile calls(binDir + "/hyprctl.calls");
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    // The script logs its arguments joined by blanks, one line per call. Only the start is
    // compared because later calls append to the same log.
    EXPECT_TRUE(calls.readAll().startsWith("-j getoption decoration:rounding\n"));

    int changes = 0, notices = 0;
    QString sheetAtNotice;
    // Connected after start(), so applying the theme for the first time is not counted.
    QObject::connect(&*theme, &OmarchyTheme::changed, [&] { ++changes; });
    // The notice comes before the new sheet is applied (the window runs a
    // core pass then, ahead of the wait).
    QObject::connect(&*theme, &OmarchyTheme::aboutToApply, [&] {
        ++notices;
        sheetAtNotice = qApp->styleSheet();
    });

    // Same files, same answer: nothing is applied again.
    reloadAndSettle();
    EXPECT_EQ(changes, 0);

    // Answers that are no answer keep the radius.
    setRounding("no json", 0);
    reloadAndSettle();
    // This is valid JSON with a usable radius, so only the exit status 3 can cause its refusal. If
    // it slipped through, the radius would become 9.
    setRounding("{\"int\": 9}", 3);
    reloadAndSettle();
    setRounding("{\"float\": 9}", 0);
    reloadAndSettle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(theme->record().cornerRadius, 6);

    // A new radius is applied once.
    setRounding("{\"int\": 12}", 0);
    // The four reloads before this one added nothing to the counters, so both must now stand at
    // exactly 1.
    reloadAndSettle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(sheetAtNotice.contains("border-radius: 6px"));
    EXPECT_EQ(theme->record().cornerRadius, 12);
    EXPECT_TRUE(theme->styleSheet().contains("border-radius: 12px"));
    EXPECT_FALSE(theme->styleSheet().contains("border-radius: 6px"));
    EXPECT_EQ(qApp->styleSheet(), theme->styleSheet());

    // Applying an unchanged record does nothing.
    EXPECT_FALSE(theme->applyRecord());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(notices, 1);
}

TEST_F(LiveTheme, SeveralWritesWithinTheDebounceGiveOneReload) {
    start();
    const int reloads = theme->reloadCount();
    int changes = 0;
    QObject::connect(&*theme, &OmarchyTheme::changed, [&] { ++changes; });

    // Four writes spread over about 300 ms: each restarts the timer.
    const char *backgrounds[] = {"#111111", "#222222", "#333333", "#444444"};
    // The writes come at about 0, 90, 180 and 270 ms, so the reload is due near 570 ms. spinFor()
    // keeps the event loop running, so each change is noticed before the next write; a plain sleep
    // would let the notifications pile up.
    for (const char *bg : backgrounds) {
        writeColours(bg);
        spinFor(90);
    }
    ASSERT_TRUE(waitUntil([&] { return theme->reloadCount() > reloads; }, 3000));
    // More than twice the debounce time, so a second reload would have shown up by now.
    spinFor(700);
    EXPECT_EQ(theme->reloadCount(), reloads + 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(hexRgb(theme->record().background), "#444444");
    EXPECT_EQ(hexRgb(QApplication::palette().color(QPalette::Window)), "#444444");
}

TEST_F(LiveTheme, FilesReplacedByRenameKeepBeingFollowed) {
    const QString colours = themeDir + "/colors.toml";
    const QString looknfeel = homeDir + "/.config/hypr/looknfeel.lua";
    start();
    QStringList watched = theme->watchedPaths();
    EXPECT_TRUE(watched.contains(colours));
    EXPECT_TRUE(watched.contains(themeDir + "/shell.toml"));
    EXPECT_TRUE(watched.contains(themeDir));
    EXPECT_FALSE(watched.contains(looknfeel)); // does not exist yet

    for (const char *bg : {"#aa0000", "#00aa00", "#0000aa"}) {
        const int reloads = theme->reloadCount();
        // The rename puts a new inode behind the same path, so a watch tied to the old file no
        // longer helps. Three rounds show that following survives repeated replacement, not just
        // the first.
        replaceFile(colours, QByteArray("background = \"") + bg + "\"\n");
        ASSERT_TRUE(waitUntil([&] { return theme->reloadCount() > reloads; }, 3000)) << bg;
        EXPECT_EQ(hexRgb(theme->record().background), bg);
        EXPECT_TRUE(theme->watchedPaths().contains(colours));
        // 350 ms is longer than the debounce, so a late reload lands here and not in the next
        // round, where it would be mistaken for the answer to the new write.
        spinFor(350); // let the rename's second event settle
    }

    // A file that appears is watched from the next reload on; one that goes
    // away is dropped.
    writeInPlace(looknfeel, "-- rounding\n");
    // Removing a watched file gives the theme a reason to reload. That reload is expected to pick
    // up looknfeel.lua and drop shell.toml together.
    QFile::remove(themeDir + "/shell.toml");
    ASSERT_TRUE(waitUntil([&] { return theme->watchedPaths().contains(looknfeel); }, 3000));
    EXPECT_FALSE(theme->watchedPaths().contains(themeDir + "/shell.toml"));
    EXPECT_DOUBLE_EQ(theme->record().normalFillAlpha, 0.04); // back to the built-in value
    spinFor(350);
    const int reloads = theme->reloadCount();
    // Being listed is not enough: an in-place change to the new file must cause a reload too.
    writeInPlace(looknfeel, "-- rounding changed\n");
    EXPECT_TRUE(waitUntil([&] { return theme->reloadCount() > reloads; }, 3000));
}

TEST_F(LiveTheme, WithoutAnyOmarchyFilesTheBuiltInPaletteIsUsed) {
    // Ends the fixture's override first, so noTheme saves and later restores the value from before
    // the fixture. The local overrides end with the test body, before TearDown() runs.
    themeEnv.reset();
    ScopedEnv noTheme("RLV_OMARCHY_THEME_DIR", nullptr);
    ScopedEnv bareHome("HOME", (tmp.path() + "/nobody").toLocal8Bit());
    ScopedEnv noPrograms("PATH",
                         (tmp.path() + "/empty-bin").toLocal8Bit()); // no hyprctl, no fc-match
    theme->apply();
    // A hyprctl that cannot be started must still count as a finished query, or this wait would
    // run into its timeout.
    ASSERT_TRUE(waitUntil([&] { return theme->roundingQueriesDone() >= 1; }, 5000));
    const ThemeRecord &r = theme->record();
    EXPECT_FALSE(r.themeFound);
    EXPECT_TRUE(r.themeName.isEmpty());
    EXPECT_EQ(hexRgb(r.background), "#1a1b26");
    EXPECT_EQ(r.baseFontSize, 12);
    EXPECT_EQ(r.cornerRadius, 0);
    EXPECT_EQ(r.fontFamily, "monospace");
    // Only paths that exist are watched, and here none of the candidates do.
    EXPECT_TRUE(theme->watchedPaths().isEmpty());
    EXPECT_EQ(hexRgb(QApplication::palette().color(QPalette::Highlight)), "#4c5064");
}

TEST_F(LiveTheme, MonospaceFamilyFromFontconfigWithinItsBound) {
    // Installed fonts differ between machines, so the scripts use the first family that is really
    // there. Without any fonts the expected value is the plain "monospace".
    const QStringList families = QFontDatabase::families();
    struct Case {
        QByteArray script;
        QString expected;
    } cases[] = {
        {"#!/bin/sh\n[ \"$1 $2 $3\" = \"-f %{family[0]} monospace\" ] || exit 2\nprintf '  %s\\n' "
         "\"" +
             (families.isEmpty() ? QByteArray("none") : families.first().toUtf8()) + "\"\n",
         families.isEmpty() ? QString("monospace") : families.first()},
        {"#!/bin/sh\necho 'No Such Family 4711'\n", "monospace"},
        {"#!/bin/sh\necho \"" + (families.isEmpty() ? QByteArray("x") : families.first().toUtf8()) +
             "\"\nexit 1\n",
         "monospace"},
        {"#!/bin/sh\nexec sleep 5\n", "monospace"},
    };
    // Each round overwrites fc-match in the directory that comes first on PATH. The scripts cover
    // a padded name that must be trimmed, an unknown family, a known family with a failing exit
    // status, and a program that hangs. The last three must give "monospace".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        writeScript("fc-match", c.script);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(queryMonospaceFamily(), c.expected);
        // The hanging script sleeps for 5 s, so staying under 2.5 s proves that the query gives up
        // by itself.
        EXPECT_LT(clock.elapsed(), 2500);
    }
}
