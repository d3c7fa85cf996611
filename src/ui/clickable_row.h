// ClickableRow: one row of the activity panel. A left click released
// inside the row, or Enter while it has the focus, runs onClick; assistive
// technology sees a button whose press action does the same.
#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>

class ClickableRow : public QWidget {
    Q_OBJECT
  public:
    explicit ClickableRow(uint32_t tg, QWidget *parent = nullptr);

    std::function<void()> onClick; // empty until set
    uint32_t tg = 0;

    // Runs onClick when it is set; returns whether it ran.
    bool activate();

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
