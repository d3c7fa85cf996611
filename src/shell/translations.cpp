/*
 * Reads the locale variables into a list of language names and walks it until a catalogue of the
 * program's own loads. Only then is Qt's catalogue for the same name looked up, so the standard
 * buttons never speak another language than the one chosen. English in the list, or a list that
 * runs out, leaves the built-in texts in place.
 */
#include "shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QStringList translationLanguages(const std::function<QString(const char *)> &env) {
    QString messages;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = env(name);
        if (!messages.isEmpty()) break;
    }
    if (messages.isEmpty() || messages == QLatin1String("C") ||
        messages == QLatin1String("POSIX") || messages.startsWith(QLatin1String("C.")))
        return {};
    // LANGUAGE=de:fr with LANG=nl_NL.UTF-8 gives de, fr, nl_NL.UTF-8.
    QStringList languages = env("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    languages << messages;
    return languages;
}

QString installTranslations() {
    const QStringList languages =
        translationLanguages([](const char *name) { return qEnvironmentVariable(name); });
    for (const QString &language : languages) {
        // "de_DE.UTF-8@euro": the loader tries shorter names down to "de".
        QString name = language.section(QLatin1Char('@'), 0, 0);
        // English ends the search rather than being skipped: with "en:de" the user prefers the
        // built-in texts to German.
        if (name == QLatin1String("en") || name.startsWith(QLatin1String("en_")) ||
            name.startsWith(QLatin1String("en.")))
            return QString();
        auto *own = new QTranslator(QCoreApplication::instance());
        if (!own->load(QStringLiteral("relvane_") + name, QStringLiteral(":/i18n"))) {
            delete own;
            continue;
        }
        // Qt's own texts (OK, Cancel, the command line's help) where the
        // system has them; a missing file only leaves them in English.
        auto *qt = new QTranslator(QCoreApplication::instance());
        if (qt->load(QStringLiteral("qtbase_") + name,
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qt);
        else
            delete qt;
        // Qt asks the translator installed last first, so the program's own texts win over Qt's.
        QCoreApplication::installTranslator(own);
        return own->language();
    }
    return QString();
}
