// The Connection page: who the station is (callsign, email, where its
// certificate stands), which reflector it logs in to, and where it is.
#pragma once
#include "prefs/prefs_page.h"

class QLabel;

class ConnectionPage : public PrefsPage {
    Q_OBJECT
  public:
    ConnectionPage(Station *station, ConfigStore *store, QWidget *parent = nullptr);

  protected:
    void loaded() override;

  private:
    void updateGridSquare();

    QLineEdit *callsign_ = nullptr;
    QLineEdit *reflector_ = nullptr;
    QLineEdit *latitude_ = nullptr;
    QLineEdit *longitude_ = nullptr;
    QLabel *gridSquare_ = nullptr;
};
