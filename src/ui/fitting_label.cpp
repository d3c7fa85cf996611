/*
 * Picks, on each change of forms, size, font or visibility, the first form that fits the label's
 * width. The size hints are worked out from the list of forms and not from the text on show, so
 * swapping forms does not alter the width asked of the layout.
 */
#include "ui/fitting_label.h"

#include <QEvent>

FittingLabel::FittingLabel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittingLabel::setForms(const QStringList &forms) {
    if (forms == forms_) return;
    forms_ = forms;
    setAccessibleName(forms_.value(0));
    updateGeometry();
    fit();
}

int FittingLabel::widthFor(const QString &text) const {
    const QMargins m = contentsMargins();
    // Margins count on both sides, plus one spare pixel: a text 100 wide without margins needs
    // 101.
    return fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 2 * margin() + 1;
}

QSize FittingLabel::sizeHint() const {
    return {widthFor(forms_.value(0)), QLabel::sizeHint().height()};
}

QSize FittingLabel::minimumSizeHint() const {
    return {forms_.isEmpty() ? 0 : widthFor(forms_.last()), QLabel::minimumSizeHint().height()};
}

void FittingLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    fit();
}

void FittingLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    // A new font or style sheet changes every width.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
        fit();
    }
}

void FittingLabel::showEvent(QShowEvent *event) {
    QLabel::showEvent(event);
    fit();
}

// Falls back to the last form when none fits; with an empty list value() yields an empty text.
void FittingLabel::fit() {
    // Until it is shown it has no width of its own yet: the long form.
    QString shown = forms_.value(isVisible() ? forms_.size() - 1 : 0);
    for (const QString &form : std::as_const(forms_))
        if (isVisible() && widthFor(form) <= width()) {
            shown = form;
            break;
        }
    if (text() != shown) setText(shown);
    const QString tip = shown == forms_.value(0) ? QString() : forms_.value(0);
    if (toolTip() != tip) setToolTip(tip);
}
