// The Talkgroups page: the switchable and monitored lists (with a preview
// of the priorities), the talkgroup at start, linger and idle times, the
// sidebar's order, and what a QSY request does (kept in the user's settings
// store, not in the configuration file).
#pragma once
#include "prefs/prefs_page.h"

class QLabel;
class QLineEdit;

// What a QSY request from the reflector does, as this user chose it (Qt's
// settings store, "talkgroups/qsy": follow, ask or ignore): 0 (follow),
// 1 (ask) or 2 (ignore), as Station::parseQsyMode reads them. It is not kept in the configuration
// file, which the terminal client shares and would warn about as an unknown key.
int storedQsyMode();

class TalkgroupsPage : public PrefsPage {
    Q_OBJECT
  public:
    TalkgroupsPage(Station *station, ConfigStore *store, QWidget *parent = nullptr);

    // Stores the QSY choice and hands it to the running station.
    void saveSettings() override;

  protected:
    void loaded() override;

  private:
    void updateMonitoredPreview();

    QLineEdit *monitored_ = nullptr;
    QLabel *monitoredPreview_ = nullptr;
    QLineEdit *switchable_ = nullptr;
    QLabel *priorityClash_ = nullptr; // marks of Switchable that Monitored overrides
    QComboBox *qsyMode_ = nullptr;
};
