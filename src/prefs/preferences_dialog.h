// PreferencesDialog: the configuration file's keys as form fields on five
// tabs. Changed values are written back through the ConfigStore without
// disturbing the rest of the file; output volume, microphone and speaker
// apply to the running core at once, and the window is told about
// everything else: a changed push-to-talk binding, changed talkgroup lists,
// or settings that need a restart.
#pragma once
#include "prefs/config_store.h"

#include <QDialog>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class Station;
struct AudioDeviceEntry;

// What a QSY request from the reflector does, as this user chose it (Qt's
// settings store, "talkgroups/qsy": follow, ask or ignore): 0 (follow),
// 1 (ask) or 2 (ignore), as Station::parseQsyMode reads them. It is not kept in the configuration
// file, which the terminal client shares and would warn about as an unknown key.
int storedQsyMode();

class PreferencesDialog : public QDialog {
    Q_OBJECT
  public:
    // `station` may be null or without a core (window-only mode): the fields
    // then show the file's values and nothing applies live.
    PreferencesDialog(Station *station, const QString &configPath, QWidget *parent = nullptr);
    ~PreferencesDialog() override;

    // The key bound to push-to-talk, for the "Bound to" row. Under Hyprland
    // the text is ignored and Hyprland's own binding list is asked instead.
    void setBoundTo(const QString &text);

    // Stages every field and saves; applies what can change live and emits
    // the signals. Returns whether the configuration was saved.
    bool applyChanges();

    QTabWidget *tabs() const { return tabs_; }

  signals:
    void pttBindingChanged();
    void restartNeeded();
    void talkgroupsChanged();

  public slots:
    void onApply();
    void onAccept();
    void onTestTone();
    void refreshDeviceLists();
    void onBindHyprland();
    void onUnbindHyprland();
    void updatePttPreview();

  private:
    QWidget *buildConnectionTab();
    QWidget *buildAudioTab();
    QWidget *buildTalkgroupsTab();
    QWidget *buildPttTab();
    QWidget *buildGeneralTab();
    void loadValues();
    void updatePttStatus();
    void showBound(const QString &key);
    void savePttMode();
    void saveQsyMode();
    void fillDeviceCombo(QComboBox *combo, const QList<AudioDeviceEntry> &list,
                         const QString &choice, bool present);
    // Refreshes the device lists when the core saw the devices change.
    void checkDevices();
    void updateGridSquare();
    void updateMonitoredPreview();

    // One staged field: its key and how to read the widget's value in the
    // file's text form. `loaded` is that value as last loaded or saved; a
    // field that still shows it is left alone, so a value the widget cannot
    // show exactly (a talkgroup above the spin box's range, a choice written
    // in another case, an empty value without a core) is never rewritten.
    struct Field {
        QString key;
        std::function<QString()> current;
        QString loaded;
    };
    void addFields();
    void snapshotFields();

    Station *station_ = nullptr; // null when it has no core
    uint32_t seenDevices_ = 0;   // the core's device list generation the lists show
    // Without a core: the file as the reader sees it, so the fields show
    // its values rather than blanks (window-only mode and its screenshots).
    std::unique_ptr<rlv_config> fileConfig_;
    ConfigStore store_;
    QList<Field> fields_;
    bool hyprland_ = false;
    QTabWidget *tabs_ = nullptr;

    // Connection
    QLineEdit *callsign_ = nullptr;
    QLineEdit *email_ = nullptr;
    QLineEdit *reflector_ = nullptr;
    QSpinBox *port_ = nullptr;
    QLineEdit *location_ = nullptr;
    QLineEdit *latitude_ = nullptr;
    QLineEdit *longitude_ = nullptr;
    QLabel *gridSquare_ = nullptr;
    QLabel *certificate_ = nullptr;
    // Audio
    QComboBox *inputDevice_ = nullptr;
    QComboBox *outputDevice_ = nullptr;
    QLabel *deviceWarning_ = nullptr;
    QPushButton *testTone_ = nullptr;
    QSpinBox *volume_ = nullptr;
    QSpinBox *micGain_ = nullptr;
    QCheckBox *micAgc_ = nullptr;
    QSpinBox *agcTarget_ = nullptr;
    QSpinBox *jitter_ = nullptr;
    QSpinBox *tailTrim_ = nullptr;
    QCheckBox *rogerBeep_ = nullptr;
    QSpinBox *rogerMin_ = nullptr;
    // Talkgroups
    QLineEdit *switchable_ = nullptr;
    QLineEdit *monitored_ = nullptr;
    QLabel *monitoredPreview_ = nullptr;
    QSpinBox *defaultTg_ = nullptr;
    QCheckBox *lockOnStart_ = nullptr;
    QSpinBox *linger_ = nullptr;
    QSpinBox *idle_ = nullptr;
    QComboBox *tgOrder_ = nullptr;
    QComboBox *qsyMode_ = nullptr;
    // Push-to-talk
    QComboBox *pttMode_ = nullptr;
    QLabel *portalStatus_ = nullptr;
    QLabel *boundTo_ = nullptr;
    QLineEdit *pttKey_ = nullptr;
    QLabel *pttKeyError_ = nullptr;
    QLabel *pttAdds_ = nullptr;
    QPushButton *bindButton_ = nullptr;
    QPushButton *removeButton_ = nullptr;
    QPushButton *editButton_ = nullptr;
    QLabel *fifoSnippet_ = nullptr;
    // General
    QSpinBox *txTimeout_ = nullptr;
    QComboBox *logLevel_ = nullptr;
    QLineEdit *ctlFifo_ = nullptr;
};
