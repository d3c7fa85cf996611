/*
 * Builds the audio settings form and keeps its device lists in step with the running station. The
 * constructor creates the widgets, loaded() sets those that depend on stored values, and
 * refreshDeviceLists() fills the two device combos through fillDeviceCombo(). Station change
 * signals lead back to the same refresh while the page exists. Most fields are tied to a
 * configuration key, but noise suppression goes through QSettings, read by
 * storedNoiseSuppression() and written by saveSettings(). The station may be null, so each use of
 * it is guarded.
 */
#include "prefs/prefs_page_audio.h"

#include "base/log.h"
#include "prefs/audio_check_dialog.h"
#include "prefs/config_store.h"
#include "prefs/dialog_parts.h"
#include "shell/station.h"
#include "theme/widget_props.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

using namespace prefs_parts;

namespace {

// Shared by the reader and the writer below; if the two used different keys, a saved choice would
// not come back.
const char kNoiseKey[] = "audio/noise_suppression";

} // namespace

// An absent setting gives 1 silently, while an unrecognised word also gives 1 but leaves a warning
// in the log. A negative result from the parser marks a word it does not know, so 0 (off) must
// pass as a valid level. The text is held as a QByteArray so that the pointer given to log_warn()
// stays valid during the call.
int storedNoiseSuppression() {
    const QByteArray text = QSettings().value(QLatin1String(kNoiseKey)).toString().toUtf8();
    if (text.isEmpty()) return 1;
    const int level = Station::parseNoiseSuppression(QString::fromUtf8(text));
    if (level >= 0) return level;
    log_warn("noise suppression setting '%s' is not off, moderate or strong — moderate",
             text.constData());
    return 1;
}

AudioPage::AudioPage(Station *station, ConfigStore *store, QWidget *parent)
    : PrefsPage(station, store, parent) {
    QFormLayout *form = makeForm(this, true);

    // The lists are filled by refreshDeviceLists(), not from the store.
    auto deviceField = [this](const char *key) {
        // The object name doubles as the configuration key: the callback below looks up the stored
        // value by it, so renaming the widget would break saving.
        auto *combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(key));
        // The first callback is empty on purpose, because loaded() fills the combo once the
        // devices are known. The second reads the combo and passes the stored value along to
        // comboValue().
        addField(
            key, [] {},
            [this, combo] { return comboValue(combo, store_.value(combo->objectName())); });
        return combo;
    };
    inputDevice_ = deviceField("input_device");
    form->addRow(tr("Microphone"), inputDevice_);
    outputDevice_ = deviceField("output_device");
    form->addRow(tr("Speaker"), outputDevice_);
    deviceWarning_ = makeHint(QString(), this);
    deviceWarning_->setObjectName(QStringLiteral("deviceWarning"));
    setTone(deviceWarning_, QStringLiteral("warn"));
    deviceWarning_->hide();
    form->addRow(QString(), deviceWarning_);

    auto *toneRow = new QWidget(this);
    auto *toneLayout = new QHBoxLayout(toneRow);
    toneLayout->setContentsMargins(0, 0, 0, 0);
    QPushButton *testTone = makeButton(tr("Play test tone"), toneRow);
    testTone->setObjectName(QStringLiteral("testTone"));
    connect(testTone, &QPushButton::clicked, this, [this] {
        if (station_) station_->playTestTone();
    });
    toneLayout->addWidget(testTone);
    QPushButton *check = makeButton(tr("Check my audio"), toneRow);
    check->setObjectName(QStringLiteral("audioCheck"));
    connect(check, &QPushButton::clicked, this, [this] {
        // show() does not block, so the dialog outlives this handler and has to delete itself when
        // closed. start() comes after show(), once the dialog is on screen.
        auto *dialog = new AudioCheckDialog(station_, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        dialog->start();
    });
    toneLayout->addWidget(check);
    toneLayout->addStretch(1);
    form->addRow(QString(), toneRow);
    form->addRow(QString(),
                 makeHint(tr("The test tone forces the volume to at least 50% and opens the "
                             "playback gate, so it plays even when the jitter buffer is empty."),
                          this));
    form->addRow(tr("Output volume"), spinField("output_volume_pct", QStringLiteral(" %")));

    QFormLayout *mic = nullptr;
    QGroupBox *micGroup = makeGroup(tr("Microphone processing"), this, &mic);
    mic->addRow(tr("Input gain"), spinField("mic_gain", QStringLiteral(" dB")));
    micAgc_ = checkField("mic_agc", tr("Automatic gain control"));
    mic->addRow(QString(), micAgc_);
    agcTarget_ = spinField("mic_agc_target_pct", QStringLiteral(" %"));
    // The level as a percentage of full scale, and in dBFS as meters show it.
    const auto agcSuffix = [this](int pct) {
        const double db = pct > 0 ? 20.0 * std::log10(pct / 100.0) : -99.0;
        agcTarget_->setSuffix(tr(" %  (%1 dBFS)").arg(db, 0, 'f', 1));
    };
    connect(agcTarget_, &QSpinBox::valueChanged, this, agcSuffix);
    // Connecting does not report the current value, so the suffix is set once by hand.
    agcSuffix(agcTarget_->value());
    mic->addRow(tr("AGC target level"), agcTarget_);
    // toggled fires on a change of state only; loaded() therefore sets the enabled state once more
    // from the value the box ends up with.
    connect(micAgc_, &QCheckBox::toggled, agcTarget_, &QWidget::setEnabled);
    // Not a configuration key: kept in the per-user settings store.
    noiseSuppression_ = new QComboBox(this);
    noiseSuppression_->setObjectName(QStringLiteral("noise_suppression"));
    // The translated label is for display. The untranslated word beside it is what gets stored and
    // parsed, so a change of language does not affect the setting.
    noiseSuppression_->addItem(tr("Off"), QStringLiteral("off"));
    noiseSuppression_->addItem(tr("Moderate"), QStringLiteral("moderate"));
    noiseSuppression_->addItem(tr("Strong"), QStringLiteral("strong"));
    mic->addRow(tr("Noise suppression"), noiseSuppression_);
    mic->addRow(QString(),
                makeHint(tr("Lowers the fan and the room between your words; the gain control "
                            "only moves while you speak. Kept for you on this computer, not in "
                            "the configuration file."),
                         micGroup));
    mic->addRow(QString(), makeHint(tr("Gain is applied before AGC. If your audio is quiet at the "
                                       "far end, raise the gain rather than the AGC target."),
                                    micGroup));
    form->addRow(micGroup);

    QFormLayout *net = nullptr;
    QGroupBox *netGroup = makeGroup(tr("Network audio"), this, &net);
    net->addRow(tr("Jitter buffer"), spinField("jitter_ms", QStringLiteral(" ms")));
    net->addRow(QString(),
                makeHint(tr("How long received audio waits before it plays, until Relvane has "
                            "measured the network. From then on the delay follows the network "
                            "by itself: longer while packets come late, shorter once they do "
                            "not."),
                         netGroup));
    QSpinBox *tailTrim = spinField("tail_trim_ms", QStringLiteral(" ms"));
    tailTrim->setSingleStep(50);
    net->addRow(tr("Tail trim"), tailTrim);
    net->addRow(QString(),
                makeHint(tr("How much of the end of each over received is left out, to cut the "
                            "click or noise burst of the far station letting go of its key. 0 "
                            "plays everything."),
                         netGroup));
    form->addRow(netGroup);

    QFormLayout *roger = nullptr;
    QGroupBox *rogerGroup = makeGroup(tr("Roger beep"), this, &roger);
    rogerBeep_ = checkField("roger_beep", tr("Beep when an over ends"));
    roger->addRow(QString(), rogerBeep_);
    rogerMin_ = spinField("roger_beep_min_sec", QStringLiteral(" s"));
    roger->addRow(tr("Minimum over length"), rogerMin_);
    connect(rogerBeep_, &QCheckBox::toggled, rogerMin_, &QWidget::setEnabled);
    roger->addRow(QString(), makeHint(tr("Overs shorter than this do not produce a beep. Your own "
                                         "transmissions never do."),
                                      rogerGroup));
    form->addRow(rogerGroup);

    // Devices plugged in or pulled out while the page is open show up in
    // its lists.
    if (station_)
        connect(station_, &Station::changed, this, [this](ViewParts parts) {
            // Station::changed also reports other parts. Comparing generations skips the slow
            // device query when the lists already show the current set.
            if ((parts & ViewPart::Devices) && station_->view().devicesGeneration != seenDevices_)
                refreshDeviceLists();
        });
}

// The dependent fields are enabled here because a checkbox loaded with the state it already had
// emits no toggled signal.
void AudioPage::loaded() {
    selectValue(noiseSuppression_, Station::noiseSuppressionWord(storedNoiseSuppression()));
    agcTarget_->setEnabled(micAgc_->isChecked());
    rogerMin_->setEnabled(rogerBeep_->isChecked());
    refreshDeviceLists();
}

// Rebuilds one combo and selects `choice` in it. A chosen device that is missing from the list
// gets an entry of its own, so that opening and saving the page does not silently replace it with
// the default.
void AudioPage::fillDeviceCombo(QComboBox *combo, const QList<AudioDeviceEntry> &list,
                                const QString &choice, bool present) {
    // clear() and addItem() move the current index; without the blocker each rebuild would look
    // like a choice made by the user.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(tr("System default"), QString());
    for (const AudioDeviceEntry &d : list)
        combo->addItem(d.name, d.id);
    // A name can match a device without being equal to its id. It is then added under its plain
    // name if `present`, and with the \"not connected\" label otherwise. Either way the raw choice
    // is the item's data, so findData() below finds it and the index is never -1.
    const bool isDefault = Station::isDefaultDevice(choice);
    if (!isDefault && combo->findData(choice) < 0)
        combo->addItem(present ? choice : tr("%1 (not connected)").arg(choice), choice);
    combo->setCurrentIndex(isDefault ? 0 : combo->findData(choice));
}

void AudioPage::refreshDeviceLists() {
    // Recorded before the devices are queried, so a change that arrives later still has a
    // different generation and triggers another refresh.
    if (station_) seenDevices_ = station_->view().devicesGeneration;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QStringList missing;
    const struct {
        QComboBox *combo;
        bool capture;
        const char *key;
    } lists[] = {{inputDevice_, true, "input_device"}, {outputDevice_, false, "output_device"}};
    for (const auto &l : lists) {
        // Without a core there is no sound system to ask: the stored
        // choices only.
        const QList<AudioDeviceEntry> devices =
            station_ ? station_->devices(l.capture) : QList<AudioDeviceEntry>();
        // Captures this round's device list by reference, so it is valid within this pass of the
        // loop only. A default choice counts as present without being in the list.
        auto present = [&](const QString &name) {
            return station_ &&
                   (Station::isDefaultDevice(name) || Station::matchesDevice(devices, name));
        };
        const QString stored = store_.value(QLatin1String(l.key));
        // The warning is about the stored device, not the one selected in the combo, and stays
        // empty without a station because nothing could be checked.
        if (station_ && !present(stored)) missing << stored;
        // A list refreshed while the page is open keeps what the user chose.
        const QString choice = l.combo->count() > 0 ? l.combo->currentData().toString() : stored;
        fillDeviceCombo(l.combo, devices, choice, present(choice));
    }
    deviceWarning_->setText(
        tr("Not currently connected: %1. The system default is being used instead.")
            .arg(missing.join(QStringLiteral(", "))));
    deviceWarning_->setVisible(!missing.isEmpty());
    // Override cursors stack, so this must match the call at the top on every way out of the
    // method.
    QApplication::restoreOverrideCursor();
}

// The word is stored and its parsed number goes to the station, so the running audio and the next
// start agree. Without a station the choice is still stored.
void AudioPage::saveSettings() {
    const QString now = comboValue(noiseSuppression_, QStringLiteral("moderate"));
    QSettings().setValue(QLatin1String(kNoiseKey), now);
    if (station_) station_->setNoiseSuppression(Station::parseNoiseSuppression(now));
}
