// The window in German. The program starts as under a German desktop
// (LANG=de_DE.UTF-8) and installs the translations the way start-up does;
// the main window and every page of the preferences must then show German
// texts, no English text that has a German translation, and buttons wide
// enough for their German words. RLV_TEST_SCALE=1.5 runs the same checks
// with a theme whose fonts and spacing are half as large again. Every
// notice the core can raise shows in German in the warning banner, with its
// values in place.
#include "base/config.h"
#include "core/app.h"
#include "prefs/preferences_dialog.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "shell/translations.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_home.h"
#include "theme/omarchy_theme.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

namespace {

// English texts that have a German translation different from themselves,
// read from the translation source.
std::map<QString, QString> translatedTexts() {
    std::map<QString, QString> texts;
    QFile file(QStringLiteral(RLV_TS_FILE));
    if (!file.open(QIODevice::ReadOnly)) return texts;
    QXmlStreamReader xml(&file);
    QString source, translation;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.isStartElement() && xml.name() == QLatin1String("translation"))
            translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            if (!translation.isEmpty() && translation != source) texts[source] = translation;
            source.clear();
            translation.clear();
        }
    }
    return texts;
}

// Every text a person can read in `root`: labels, buttons, group titles,
// tabs, list entries, spin box words, place holders, tool tips, actions.
QStringList visibleTexts(QWidget *root) {
    QStringList out;
    const auto add = [&out](QString text) {
        text.remove(QLatin1Char('&'));
        if (!text.trimmed().isEmpty()) out << text.trimmed();
    };
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisibleTo(root) && w != root) continue;
        add(w->toolTip());
        if (w->isWindow()) add(w->windowTitle());
        if (auto *label = qobject_cast<QLabel *>(w)) add(label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(w)) add(button->text());
        if (auto *group = qobject_cast<QGroupBox *>(w)) add(group->title());
        if (auto *edit = qobject_cast<QLineEdit *>(w)) add(edit->placeholderText());
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(w)) add(spin->specialValueText());
        if (auto *tabs = qobject_cast<QTabBar *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
        if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                add(combo->itemText(i));
        for (QAction *action : w->actions()) {
            add(action->text());
            add(action->toolTip());
        }
    }
    return out;
}

// English left over: a shown text that is the English source of a text
// that has a German translation.
QStringList englishLeft(const QStringList &texts) {
    static const std::map<QString, QString> translated = translatedTexts();
    QStringList left;
    for (const QString &text : texts)
        if (translated.count(text) || translated.count(QStringLiteral("  ") + text)) left << text;
    return left;
}

// Buttons and tabs whose words need more room than they were given.
QStringList cutOff(QWidget *root) {
    QStringList out;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        // Words only: a lone icon glyph sits in a box of its own size.
        const QString text = button->text();
        if (!button->isVisibleTo(root) ||
            std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }))
            continue;
        if (button->sizeHint().width() > button->width())
            out << QStringLiteral("%1 (needs %2, has %3)")
                       .arg(button->text())
                       .arg(button->sizeHint().width())
                       .arg(button->width());
    }
    // A tab bar narrower than its tabs want squeezes or scrolls them.
    for (QTabBar *tabs : root->findChildren<QTabBar *>())
        if (tabs->isVisibleTo(root) && tabs->sizeHint().width() > tabs->width())
            out << QStringLiteral("tabs (need %1, have %2)")
                       .arg(tabs->sizeHint().width())
                       .arg(tabs->width());
    return out;
}

int countGerman(const QStringList &texts) {
    static const std::map<QString, QString> translated = translatedTexts();
    std::set<QString> german;
    for (const auto &[english, text] : translated)
        german.insert(QString(text).remove(QLatin1Char('&')).trimmed());
    int n = 0;
    for (const QString &text : texts)
        if (german.count(text)) ++n;
    return n;
}

TEST(GermanWindow, TheTranslationSourceIsRead) {
    // Without it every check below would pass for want of English texts.
    EXPECT_GT(translatedTexts().size(), 200u);
}

TEST(GermanWindow, MainWindowSpeaksGerman) {
    MainWindow window(nullptr);
    window.resize(scaledPx(860), scaledPx(580));
    window.show();
    QApplication::processEvents();
    const QStringList texts = visibleTexts(&window);
    EXPECT_TRUE(texts.contains(QStringLiteral("Sprechgruppen"))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("SENDEN (PTT)")));
    EXPECT_GE(countGerman(texts), 8);
    EXPECT_EQ(englishLeft(texts).join(" | ").toStdString(), "");
    EXPECT_EQ(cutOff(&window).join(" | ").toStdString(), "");
}

TEST(GermanWindow, EveryPreferencesPageSpeaksGerman) {
    QTemporaryDir dir;
    PreferencesDialog dialog(nullptr, dir.filePath(QStringLiteral("relvane.conf")));
    dialog.show();
    QApplication::processEvents();
    auto *tabs = dialog.findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0).remove(QLatin1Char('&')), QStringLiteral("Verbindung"));
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QApplication::processEvents();
        const QStringList texts = visibleTexts(&dialog);
        SCOPED_TRACE(tabs->tabText(page).toStdString());
        EXPECT_GE(countGerman(texts), 3);
        EXPECT_EQ(englishLeft(texts).join(" | ").toStdString(), "");
        EXPECT_EQ(cutOff(&dialog).join(" | ").toStdString(), "");
    }
}

TEST(GermanWindow, EveryNoticeOfTheCoreInGerman) {
    LogCapture quiet{LOG_ERR};
    rlv_config cfg;
    config_defaults(&cfg);
    snprintf(cfg.callsign, sizeof cfg.callsign, "SM0OWN");
    cfg.status_file[0] = '\0';
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    auto station = std::make_unique<Station>(core);
    station->loop()->serviceOnce();
    auto window = std::make_unique<MainWindow>(station.get());
    window->resize(scaledPx(860), scaledPx(580));
    window->show();
    QApplication::processEvents();
    auto *banner = window->findChild<QLabel *>(QStringLiteral("noticeBanner"));
    ASSERT_NE(banner, nullptr);

    struct Case {
        rlv_notice_code code;
        uint32_t tg, from;
        const char *value; // the device, path or outside text, by code
        QString german;
    };
    const Case cases[] = {
        // The reflector's own words stay as it wrote them.
        {RLV_NOTICE_REFLECTOR, 0, 0, "Talkgroup 9 is closed for maintenance",
         QStringLiteral("Talkgroup 9 is closed for maintenance")},
        {RLV_NOTICE_NO_SOUND_SERVER, 0, 0, "",
         QStringLiteral("Kein Ton: Es läuft kein Soundserver (PulseAudio oder PipeWire). Warte, "
                        "bis einer startet.")},
        {RLV_NOTICE_MIC_SILENT, 0, 0, "",
         QStringLiteral("Mikrofon stumm: Das Eingabegerät lieferte beim Senden nur Stille. "
                        "Prüfen Sie das Mikrofon unter Einstellungen › Audio und ob es "
                        "stummgeschaltet ist.")},
        {RLV_NOTICE_SPEAKER_LOST, 0, 0, "USB-Headset",
         QStringLiteral("Lautsprecher verloren: USB-Headset — Wiedergabe über den Systemstandard")},
        {RLV_NOTICE_SPEAKER_WAITING, 0, 0, "USB-Headset",
         QStringLiteral("Lautsprecher verloren: USB-Headset — warte auf seine Rückkehr")},
        {RLV_NOTICE_MICROPHONE_LOST, 0, 0, "USB-Mic",
         QStringLiteral("Mikrofon verloren: USB-Mic — Aufnahme über den Systemstandard")},
        {RLV_NOTICE_MICROPHONE_WAITING, 0, 0, "USB-Mic",
         QStringLiteral("Mikrofon verloren: USB-Mic — warte auf seine Rückkehr")},
        {RLV_NOTICE_KEY_READABLE, 0, 0, "/home/op/pki/SM0OWN.key",
         QStringLiteral("Ihr privater Schlüssel /home/op/pki/SM0OWN.key ist für andere Benutzer "
                        "lesbar: führen Sie chmod 600 darauf aus")},
        {RLV_NOTICE_QSY_FOLLOWED, 12399, 91, "", QStringLiteral("QSY nach TG 12399 (von TG 91)")},
        {RLV_NOTICE_QSY_OFFER_LOCKED, 12399, 91, "",
         QStringLiteral("QSY nach TG 12399 (von TG 91) — TG festgehalten, kein Wechsel")},
        {RLV_NOTICE_QSY_OFFER_ASK, 12399, 91, "",
         QStringLiteral("QSY nach TG 12399 (von TG 91) — noch nicht gefolgt")},
    };
    std::set<int> covered;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.german.toStdString());
        covered.insert(c.code);
        rlv_notice n{c.code};
        n.tg = c.tg;
        n.from_tg = c.from;
        snprintf(c.code == RLV_NOTICE_KEY_READABLE ? n.path : n.device,
                 c.code == RLV_NOTICE_KEY_READABLE ? sizeof n.path : sizeof n.device, "%s",
                 c.value);
        snprintf(n.text, sizeof n.text, "%s", c.code == RLV_NOTICE_REFLECTOR ? c.value : "");
        app_set_notice(core, n);
        station->loop()->serviceOnce();
        QApplication::processEvents();
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->text().toStdString(), c.german.toStdString());
        EXPECT_EQ(englishLeft({banner->text()}).join(" | ").toStdString(), "");
        app_clear_notice(core);
        station->loop()->serviceOnce();
        EXPECT_FALSE(banner->isVisible());
    }
    for (int code = RLV_NOTICE_NONE + 1; code < RLV_NOTICE_COUNT; ++code)
        EXPECT_TRUE(covered.count(code)) << "no German case for notice code " << code;
    window.reset();
    station.reset();
    app_free(core);
}

TEST(GermanWindow, QtsOwnButtonsComeFromQtsTranslation) {
    // The dialog's standard buttons are Qt's texts, translated by Qt's own
    // file where the system has it (qt6-translations-l10n).
    if (!QFile::exists(QStringLiteral("/usr/share/qt6/translations/qtbase_de.qm")))
        GTEST_SKIP() << "no qtbase_de.qm on this system";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    use_private_home(home.path());
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "de_DE.UTF-8");
    const QByteArray scale = qgetenv("RLV_TEST_SCALE");
    if (!scale.isEmpty()) {
        // A theme whose base font and spacing grow by the factor.
        const QString theme = home.path() + QStringLiteral("/theme");
        QDir().mkpath(theme);
        QFile shell(theme + QStringLiteral("/shell.toml"));
        if (!shell.open(QIODevice::WriteOnly)) return 2;
        shell.write(QStringLiteral("[font]\nbase-size = %1\n[spacing]\nscale-with-font = true\n")
                        .arg(12 * scale.toDouble())
                        .toUtf8());
        shell.close();
        qputenv("RLV_OMARCHY_THEME_DIR", theme.toLocal8Bit());
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Relvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Relvane"));
    if (installTranslations() != QLatin1String("de")) {
        fprintf(stderr, "the German translation was not installed\n");
        return 1;
    }
    OmarchyTheme::instance()->apply();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
