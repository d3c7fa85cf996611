/*
 * Converts a Shortcut to and from a D-Bus structure; both operators must keep the same order, id
 * then options, and a static initializer makes registration run once.
 */
#include "ptt/portal_types.h"

#include <QDBusMetaType>

QDBusArgument &operator<<(QDBusArgument &arg, const Shortcut &s) {
    arg.beginStructure();
    arg << s.id << s.options;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, Shortcut &s) {
    arg.beginStructure();
    arg >> s.id >> s.options;
    arg.endStructure();
    return arg;
}

void registerPortalTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<ShortcutList>();
        return true;
    }();
    (void)registered;
}
