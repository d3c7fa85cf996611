/*
 * Writes a dynamic property and styles the widget again if the value differs; a null widget counts
 * as unchanged.
 */
#include "theme/widget_props.h"

#include <QStyle>
#include <QWidget>

namespace {

void repolish(QWidget *w) {
    // Qt does not check property selectors again when a property changes, so the style has to be
    // taken off and put back.
    QStyle *style = w->style();
    style->unpolish(w);
    style->polish(w);
    w->update();
}

bool setTextProperty(QWidget *w, const char *name, const QString &value) {
    if (!w || w->property(name).toString() == value) return false;
    w->setProperty(name, value);
    repolish(w);
    return true;
}

} // namespace

bool setRole(QWidget *w, const QString &role) {
    return setTextProperty(w, "role", role);
}

bool setTone(QWidget *w, const QString &tone) {
    return setTextProperty(w, "tone", tone);
}

bool setStateFlag(QWidget *w, const char *name, bool on) {
    if (!w || w->property(name).toBool() == on) return false;
    w->setProperty(name, on);
    repolish(w);
    return true;
}
