// For the Qt test programs' entry points: the offscreen platform unless the
// environment names one, and HOME with the cache, configuration and state
// directories inside `home`, so no test touches the real user's files. No
// Omarchy theme directory and no Hyprland session leak in from the caller.
#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

inline void use_private_home(const QString &home) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home + QStringLiteral("/state")).toLocal8Bit());
    qunsetenv("RLV_OMARCHY_THEME_DIR");
    qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
}
