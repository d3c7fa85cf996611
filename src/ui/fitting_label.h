// FittingLabel: a one-line label with a long and shorter forms of its text
// that shows the longest form its width holds, never two lines and never a
// cut word. It asks for the longest form's width and gets by with the
// shortest one's; a screen reader and the tooltip get the longest form.
#pragma once
#include <QLabel>
#include <QStringList>

class FittingLabel : public QLabel {
    Q_OBJECT
  public:
    explicit FittingLabel(QWidget *parent = nullptr);

    // The forms, longest first; changes nothing when they are the same.
    void setForms(const QStringList &forms);
    const QStringList &forms() const { return forms_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    int widthFor(const QString &text) const;
    void fit();

    QStringList forms_;
};
