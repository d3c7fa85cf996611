// The Push-to-talk page: the mode, the state of the global-shortcuts portal
// and the bound key, under Hyprland the binding editor, and the control
// FIFO's ready-made key binding.
#pragma once
#include "prefs/prefs_page.h"

class QLabel;
class QPushButton;

class PttPage : public PrefsPage {
    Q_OBJECT
  public:
    PttPage(Station *station, ConfigStore *store, QWidget *parent = nullptr);

    // The key bound to push-to-talk, for the "Bound to" row. Under Hyprland
    // the text is ignored and Hyprland's own binding list is asked instead.
    void setBoundTo(const QString &text);
    // Stores the mode; a changed mode is a changed binding.
    void saveSettings() override;

  public slots:
    // The control FIFO's path as the General page shows it (empty: none).
    void setFifoPath(const QString &path);
    void onBindHyprland();
    void onUnbindHyprland();

  signals:
    void pttBindingChanged();

  protected:
    void loaded() override;

  private:
    void updatePttStatus();
    void updatePttPreview();
    void showBound(const QString &key);

    bool hyprland_ = false;
    QString fifoPath_;
    QComboBox *pttMode_ = nullptr;
    QLabel *portalStatus_ = nullptr;
    QLabel *boundTo_ = nullptr;
    QLineEdit *pttKey_ = nullptr;
    QLabel *pttKeyError_ = nullptr;
    QLabel *pttAdds_ = nullptr;
    QPushButton *bindButton_ = nullptr;
    QPushButton *removeButton_ = nullptr;
    QLabel *fifoSnippet_ = nullptr;
};
