#include "prefs/dialog_parts.h"

#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// A wrapped label that asks for the height its text needs at the width it
// was given, not at the guessed width QLabel assumes: the form reserves no
// empty lines under a hint.
class HintLabel : public QLabel {
  public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        QSize size = QLabel::sizeHint();
        if (width() > 0) size.setHeight(heightForWidth(width()));
        return size;
    }
    QSize minimumSizeHint() const override {
        QSize size = QLabel::minimumSizeHint();
        if (width() > 0) size.setHeight(heightForWidth(width()));
        return size;
    }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        const int wanted = heightForWidth(width());
        if (wanted != lastWanted_) {
            lastWanted_ = wanted;
            updateGeometry();
        }
    }

  private:
    int lastWanted_ = -1;
};

} // namespace

namespace prefs_parts {

QLabel *makeHint(const QString &text, QWidget *parent) {
    auto *label = new HintLabel(text, parent);
    setRole(label, QStringLiteral("hint"));
    label->setWordWrap(true);
    // A wrapped label is often given room for a line more than it needs;
    // the spare room goes below the text, not around it.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps the height-for-width flag word wrap set, so the form gives the
    // label the lines it needs at its real width.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label->setSizePolicy(policy);
    return label;
}

QLabel *makeCode(QWidget *parent) {
    auto *label = new HintLabel(parent);
    setRole(label, QStringLiteral("code"));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A command line as long as its path must not widen the page: it
    // wraps at its spaces within the width the page has. Selecting it (or
    // the label's Select All, Copy) still copies the line as it is.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label->setSizePolicy(policy);
    return label;
}

QLabel *makeValue(QWidget *parent) {
    auto *label = new QLabel(parent);
    setRole(label, QStringLiteral("value"));
    return label;
}

QFormLayout *makeForm(QWidget *owner, bool page) {
    auto *form = new QFormLayout(owner);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    if (page) {
        const int m = scaledPx(14);
        form->setContentsMargins(m, m, m, m);
        form->setHorizontalSpacing(scaledPx(12));
        form->setVerticalSpacing(scaledPx(8));
    }
    return form;
}

QGroupBox *makeGroup(const QString &title, QWidget *parent, QFormLayout **form) {
    auto *group = new QGroupBox(title, parent);
    *form = makeForm(group, false);
    return group;
}

QPushButton *makeButton(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Row labels as tall as their field, so the text sits at the field's middle
// instead of its top.
void centreLabels(QWidget *page) {
    QList<QFormLayout *> forms = page->findChildren<QFormLayout *>();
    if (auto *own = qobject_cast<QFormLayout *>(page->layout())) forms.prepend(own);
    // One label width for the page and its groups, so the fields of all
    // the forms start in (nearly) one column.
    int widest = 0;
    for (QFormLayout *form : forms)
        for (int row = 0; row < form->rowCount(); row++)
            if (QLayoutItem *item = form->itemAt(row, QFormLayout::LabelRole))
                if (item->widget()) widest = qMax(widest, item->widget()->sizeHint().width());
    for (QFormLayout *form : forms) {
        for (int row = 0; row < form->rowCount(); row++) {
            QLayoutItem *labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            auto *label = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
            QWidget *field = fieldItem ? fieldItem->widget() : nullptr;
            if (!label || !field) continue;
            label->setMinimumHeight(qMax(0, field->sizeHint().height()));
            label->setMinimumWidth(widest);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    }
}

QWidget *scrollPage(QWidget *page) {
    centreLabels(page);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    return scroll;
}

} // namespace prefs_parts

namespace {

class WheelGuard : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto *w = static_cast<QWidget *>(watched);
        if (w->hasFocus()) return false;
        // The page scrolls instead.
        for (QWidget *up = w->parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
                QCoreApplication::sendEvent(area->verticalScrollBar(), event);
                break;
            }
        return true;
    }
};

} // namespace

void guardWheel(QWidget *root) {
    auto *guard = new WheelGuard(root);
    const auto take = [guard](QWidget *w) {
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(guard);
    };
    for (QAbstractSpinBox *w : root->findChildren<QAbstractSpinBox *>())
        take(w);
    for (QComboBox *w : root->findChildren<QComboBox *>())
        take(w);
    for (QAbstractSlider *w : root->findChildren<QAbstractSlider *>())
        if (!qobject_cast<QScrollBar *>(w)) take(w);
}
