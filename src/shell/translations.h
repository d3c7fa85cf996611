#pragma once
// The user's language: which translation the desktop's locale asks for, and
// installing it (Relvane's own texts and Qt's, for the standard buttons).
#include <QString>
#include <QStringList>

#include <functional>

// The languages to try, most wanted first, from the environment as gettext
// reads it: LANGUAGE (a colon-separated list) is honoured unless the message
// locale (LC_ALL, then LC_MESSAGES, then LANG) is unset, "C" or "POSIX";
// the message locale itself comes last. Empty: untranslated English.
QStringList translationLanguages(const std::function<QString(const char *)> &env);

// Installs the translators for the first of translationLanguages() that
// Relvane has a translation for; English, or a language without one, keeps
// the built-in texts. Needs the application object. Returns the language
// installed ("de"), or an empty string.
QString installTranslations();
