// The D-Bus types of the desktop portal's global-shortcuts interface: one
// shortcut is (id, option map), a list of them travels as a(sa{sv}).
#pragma once
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

struct Shortcut {
    QString id;
    QVariantMap options;
};
using ShortcutList = QList<Shortcut>;
Q_DECLARE_METATYPE(Shortcut)
Q_DECLARE_METATYPE(ShortcutList)
QDBusArgument &operator<<(QDBusArgument &arg, const Shortcut &s);
const QDBusArgument &operator>>(const QDBusArgument &arg, Shortcut &s);

// Registers the types with the D-Bus type system; once per process is done,
// later calls do nothing.
void registerPortalTypes();
