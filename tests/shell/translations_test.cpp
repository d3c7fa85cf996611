// Which language the environment asks for, as gettext reads it, and what
// installing it does.
#include "shell/translations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using Env = std::map<std::string, std::string>;

QStringList languagesFor(const Env &env) {
    return translationLanguages([&env](const char *name) {
        const auto it = env.find(name);
        return it == env.end() ? QString() : QString::fromStdString(it->second);
    });
}

TEST(TranslationLanguages, FollowTheEnvironmentAsGettextDoes) {
    const struct {
        Env env;
        QStringList want;
    } cases[] = {
        {{}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "de"}}, {}}, // LANGUAGE needs a real locale
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "de_AT.UTF-8"}}, {"de_AT.UTF-8"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "C"}}, {}},
        {{{"LC_ALL", "de_CH.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"de_CH.UTF-8"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:de::"}}, {"fr", "de", "en_US.UTF-8"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en"}}, {"en", "de_DE.UTF-8"}},
    };
    for (const auto &c : cases) {
        std::string where;
        for (const auto &[k, v] : c.env)
            where += k + "=" + v + " ";
        EXPECT_EQ(languagesFor(c.env), c.want) << where;
    }
}

// Installing reads the real environment; one process, so the cases run in
// order and each one starts from no installed translation of its own.
TEST(TranslationLanguages, InstallsGermanOnlyWhenItComesFirst) {
    const struct {
        const char *lang;
        const char *language;
        const char *want;
    } cases[] = {
        {"de_DE.UTF-8", "", "de"},
        {"en_US.UTF-8", "fr:de", "de"}, // no French: the next one
        {"de_DE.UTF-8", "en:de", ""},   // English wanted first
        {"C", "de", ""},
    };
    for (const auto &c : cases) {
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", c.lang);
        qputenv("LANGUAGE", c.language);
        EXPECT_EQ(installTranslations(), QString::fromLatin1(c.want))
            << c.lang << " " << c.language;
    }
    // What the German file holds reaches the application's texts.
    qputenv("LANG", "de_DE.UTF-8");
    qunsetenv("LANGUAGE");
    ASSERT_EQ(installTranslations(), QStringLiteral("de"));
    EXPECT_EQ(QCoreApplication::translate("PreferencesDialog", "Talkgroups"),
              QStringLiteral("Sprechgruppen"));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
