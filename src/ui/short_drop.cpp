#include "ui/short_drop.h"

#include <QEvent>

ShortDrop::ShortDrop(QWidget *block, QWidget *parent) : QWidget(parent), block_(block) {
    block_->setParent(this);
    // Never taller than the block: the space left over goes elsewhere.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

QSize ShortDrop::sizeHint() const {
    return block_->sizeHint();
}

QSize ShortDrop::minimumSizeHint() const {
    return {block_->minimumSizeHint().width(), 0};
}

bool ShortDrop::event(QEvent *event) {
    // The block's own layout changed (a font, a theme): its height with it.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        fit();
    }
    return QWidget::event(event);
}

void ShortDrop::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fit();
}

void ShortDrop::fit() {
    block_->setGeometry(rect());
    const bool fits = height() >= block_->sizeHint().height();
    if (block_->isHidden() == fits) block_->setVisible(fits);
}
