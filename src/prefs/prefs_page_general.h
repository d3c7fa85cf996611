// The General page: the transmit timeout, the log's detail and the control
// FIFO.
#pragma once
#include "prefs/prefs_page.h"

class GeneralPage : public PrefsPage {
    Q_OBJECT
  public:
    GeneralPage(Station *station, ConfigStore *store, QWidget *parent = nullptr);

  signals:
    // The control FIFO's path as typed (the Push-to-talk page shows a
    // binding for it).
    void fifoPathChanged(const QString &path);
};
