#include "prefs/dialog_parts.h"

#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace prefs_parts {

QLabel *makeHint(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    setRole(label, QStringLiteral("hint"));
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QLabel *makeCode(QWidget *parent) {
    auto *label = new QLabel(parent);
    setRole(label, QStringLiteral("code"));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(false);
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

QPushButton *makeButton(const QString &text, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QWidget *scrollPage(QWidget *page) {
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    return scroll;
}

} // namespace prefs_parts
