// The Talkgroups page: the switchable and monitored lists (with a preview
// of the priorities), the talkgroup at start, linger and idle times, the
// sidebar's order, what a QSY request does and after how much quiet a
// talkgroup that wakes up is worth a notification (both kept in the user's
// settings store, not in the configuration file).
#pragma once
#include "prefs/prefs_page.h"

class QLabel;
class QLineEdit;
class QSpinBox;

// What a QSY request from the reflector does, as this user chose it (Qt's
// settings store, "talkgroups/qsy": follow, ask or ignore): 0 (follow),
// 1 (ask) or 2 (ignore), as Station::parseQsyMode reads them. It is not kept in the configuration
// file, which the terminal client shares and would warn about as an unknown key.
int storedQsyMode();
// After how many seconds of quiet a talkgroup that wakes up is worth a
// desktop notification while the window is out of sight ("notify/
// quiet_seconds" in the same store; 600 when not set): 0 for never.
int storedWakeQuietSeconds();

class TalkgroupsPage : public PrefsPage {
    Q_OBJECT
  public:
    TalkgroupsPage(Station *station, ConfigStore *store, QWidget *parent = nullptr);

    // Stores the QSY choice (and hands it to the running station) and the
    // wake-up notification's quiet time.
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
    QSpinBox *wakeQuiet_ = nullptr; // minutes; 0: off
    int wakeQuietLoaded_ = 0;       // seconds, as stored
};
