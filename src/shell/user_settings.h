// The per-user settings (window geometry, push-to-talk mode, QSY choice) in
// Qt's settings store. They are written only when a value changed, and only
// onto a regular file: when the settings file is, or links to, something
// else (a device, a FIFO, a directory), it is left alone, the reason is
// logged once, and the settings are kept for this run only.
#pragma once
#include <QString>
#include <QVariant>

// Checks the settings file before anything reads it or writes it; true when
// it may be used. Runs again before each write, as the path may change
// under a running program.
bool userSettingsUsable();
// Stores `value` under `key` when it differs from what is stored.
void setUserSetting(const QString &key, const QVariant &value);
