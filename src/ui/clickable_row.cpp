/*
 * Brings mouse, keyboard and assistive technology together in activate(), which runs onClick if
 * one is set. The first row constructed installs the factory that gives rows their accessible
 * interface.
 */
#include "ui/clickable_row.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

class RowAccessible : public QAccessibleWidget {
  public:
    explicit RowAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Button) {}

    // The press action comes first, ahead of those the base class offers; doAction() hands those
    // back to it.
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (name == pressAction())
            static_cast<ClickableRow *>(widget())->activate();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *rowFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("ClickableRow") && object && object->isWidgetType())
        return new RowAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

ClickableRow::ClickableRow(uint32_t tg_, QWidget *parent) : QWidget(parent), tg(tg_) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rowFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFocusPolicy(Qt::TabFocus);
}

void ClickableRow::keyPressEvent(QKeyEvent *event) {
    // The key is accepted only when onClick ran. Otherwise it goes to QWidget, which ignores it,
    // so a parent can still use it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && activate()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ClickableRow::activate() {
    if (!onClick) return false;
    onClick();
    return true;
}

// Dragging off the row before letting go cancels the click.
void ClickableRow::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
    QWidget::mouseReleaseEvent(event);
}
