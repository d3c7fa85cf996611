#include "shell/user_settings.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Where the settings live once the file was refused; removed at exit.
QTemporaryDir *g_standIn = nullptr;

// Why the file at `path` must not be read or written, or empty when it may.
// A missing file, or a link to a missing one, is made as a regular file.
QByteArray refusal(const QByteArray &path) {
    struct stat link = {};
    if (lstat(path.constData(), &link) != 0) return QByteArray();
    struct stat target = {};
    if (stat(path.constData(), &target) != 0)
        return S_ISLNK(link.st_mode) && errno == ENOENT ? QByteArray()
                                                        : QByteArray(strerror(errno));
    if (S_ISREG(target.st_mode)) return QByteArray();
    const char *what = S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) ? "a device"
                       : S_ISFIFO(target.st_mode)                         ? "a FIFO"
                       : S_ISDIR(target.st_mode)                          ? "a directory"
                       : S_ISSOCK(target.st_mode)                         ? "a socket"
                                                                          : "not a regular file";
    return S_ISLNK(link.st_mode) ? QByteArray("it links to ") + what : QByteArray("it is ") + what;
}

// The file QSettings() uses, found without opening it: a QSettings reads
// its file when it is made, and a FIFO there would hold it for good.
QString settingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/') +
           QCoreApplication::applicationName() + QStringLiteral(".conf");
}

} // namespace

bool userSettingsUsable() {
    if (g_standIn) return false;
    const QString file = settingsFile();
    const QByteArray why = refusal(QFile::encodeName(file));
    if (why.isEmpty()) return true;
    log_warn("settings: %s is left alone (%s) — settings are kept for this run only",
             QFile::encodeName(file).constData(), why.constData());
    // Qt offers no store in memory: a private directory that goes with the
    // process stands in for the user's configuration directory.
    static QTemporaryDir standIn;
    g_standIn = &standIn;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       g_standIn->isValid() ? g_standIn->path() : QStringLiteral("/nonexistent"));
    return false;
}

void setUserSetting(const QString &key, const QVariant &value) {
    userSettingsUsable();
    QSettings settings;
    if (settings.contains(key) && settings.value(key) == value) return;
    settings.setValue(key, value);
}
