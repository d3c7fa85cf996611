/*
 * Lets a screen reader speak a widget that has no size: announce() stores the text, then hides,
 * renames and shows the widget, and the accessible interface made by the factory answers name
 * requests from that stored text.
 */
#include "ui/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class AnnouncerAccessible : public QAccessibleWidget {
  public:
    explicit AnnouncerAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<Announcer *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// A null result leaves the object to the other installed factories.
QAccessibleInterface *announcerFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("Announcer") && object && object->isWidgetType())
        return new AnnouncerAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget *parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(announcerFactory);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
    hide();
}

void Announcer::announce(const QString &text) {
    // An empty text changes nothing; text() keeps the previous announcement.
    if (text.isEmpty()) return;
    text_ = text;
    // Shown again with the new name: read as a new notification.
    hide();
    // text_ is already set here, because a listener may ask for the name during this event.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    show();
}
