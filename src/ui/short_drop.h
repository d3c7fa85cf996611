// ShortDrop: holds a block of controls that a low window leaves out rather
// than squeezes. To its layout it asks for the block's height but needs
// none: where its layout has to give up height, this is the first to give,
// and the block shows only while it gets its whole height.
#pragma once
#include <QWidget>

class ShortDrop : public QWidget {
    Q_OBJECT
  public:
    // Takes `block` as its only child.
    explicit ShortDrop(QWidget *block, QWidget *parent = nullptr);

    QWidget *block() const { return block_; }
    // Whether the block has its height and shows.
    bool shown() const { return !block_->isHidden(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void fit();

    QWidget *block_;
};
