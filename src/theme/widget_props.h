// Setting the dynamic properties the style sheet selects on. Each helper
// re-polishes the widget only when the value really changes, so calling
// them on every model tick costs nothing.
#pragma once
#include <QString>
#include <QVariant>

class QWidget;

// Sets the property "role"; returns whether it changed.
bool setRole(QWidget *w, const QString &role);

// Sets the property "tone" ("ok", "warn", "error", "down" or empty).
bool setTone(QWidget *w, const QString &tone);

// Sets a boolean state property such as "tx", "locked", "live" or "flat".
// An unset property counts as false.
bool setStateFlag(QWidget *w, const char *name, bool on);
