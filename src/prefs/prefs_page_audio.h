// The Audio page: microphone and speaker (the lists follow devices plugged
// in or pulled out while the page is open), the test tone, the output
// volume, the microphone's processing, the jitter buffer and the roger beep.
#pragma once
#include "prefs/prefs_page.h"

#include <cstdint>

class QLabel;
struct AudioDeviceEntry;

// The transmit chain's noise suppression as this user chose it (Qt's settings
// store, "audio/noise_suppression": off, moderate or strong): 0, 1 or 2,
// moderate when nothing is stored. Not in the configuration file, which the
// terminal client shares and would warn about as an unknown key.
int storedNoiseSuppression();

class AudioPage : public PrefsPage {
    Q_OBJECT
  public:
    AudioPage(Station *station, ConfigStore *store, QWidget *parent = nullptr);

    // Fills both device lists from the sound system (the stored choices
    // alone without a core), keeping what the user chose, and warns about
    // stored devices that are not connected.
    void refreshDeviceLists();

    // Stores the noise suppression choice and hands it to the running station.
    void saveSettings() override;

  protected:
    void loaded() override;

  private:
    void fillDeviceCombo(QComboBox *combo, const QList<AudioDeviceEntry> &list,
                         const QString &choice, bool present);

    uint32_t seenDevices_ = 0; // the core's device list generation the lists show
    QComboBox *inputDevice_ = nullptr;
    QComboBox *outputDevice_ = nullptr;
    QLabel *deviceWarning_ = nullptr;
    QCheckBox *micAgc_ = nullptr;
    QSpinBox *agcTarget_ = nullptr;
    QComboBox *noiseSuppression_ = nullptr;
    QCheckBox *rogerBeep_ = nullptr;
    QSpinBox *rogerMin_ = nullptr;
};
