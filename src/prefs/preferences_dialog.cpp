#include "prefs/preferences_dialog.h"

#include "base/config.h"
#include "base/config_keys.h"
#include "base/log.h"
#include "prefs/dialog_parts.h"
#include "shell/station.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <unistd.h>

using namespace prefs_parts;

namespace {

QString comboValue(const QComboBox *combo, const QString &fallback) {
    return combo->currentIndex() < 0 ? fallback : combo->currentData().toString();
}

// Selects the item whose value equals `value`, ignoring case as the
// configuration reader does; no selection when none matches.
void selectValue(QComboBox *combo, const QString &value) {
    combo->setCurrentIndex(combo->findData(value, Qt::UserRole, Qt::MatchFixedString));
}

// Empty and "default" (any case) both mean the system's default device.
// The configuration in the file at `path` over the defaults; null when the
// file cannot be read. The reader's messages were logged at start-up already.
std::unique_ptr<rlv_config> readConfigFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    if (path.isEmpty() || access(name.constData(), R_OK) != 0) return nullptr;
    auto cfg = std::make_unique<rlv_config>();
    config_defaults(cfg.get());
    const int threshold = log_threshold();
    log_set_threshold(LOG_ERR);
    const int rc = config_load(cfg.get(), name.constData());
    log_set_threshold(threshold);
    return rc == 0 ? std::move(cfg) : nullptr;
}

bool isDefaultDevice(const QString &name) {
    return Station::isDefaultDevice(name);
}

QString positionText(const QLineEdit *edit) {
    bool ok = false;
    const double v = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    return QString::number(ok ? v : 0.0, 'f', 7);
}

QString onOff(const QCheckBox *box) {
    return box->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

PreferencesDialog::PreferencesDialog(Station *station, const QString &configPath, QWidget *parent)
    : QDialog(parent), station_(station && station->hasCore() ? station : nullptr),
      fileConfig_(station_ ? nullptr : readConfigFile(configPath)),
      store_(station_ ? station_->config() : fileConfig_.get(), configPath),
      hyprland_(!qEnvironmentVariableIsEmpty("HYPRLAND_INSTANCE_SIGNATURE")) {
    setWindowTitle(tr("Relvane Preferences"));
    resize(scaledPx(780), scaledPx(640));
    auto *layout = new QVBoxLayout(this);
    const int margin = scaledPx(12);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(scaledPx(10));

    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setDrawBase(false);
    tabs_->addTab(scrollPage(buildConnectionTab()), tr("Connection"));
    tabs_->addTab(scrollPage(buildAudioTab()), tr("Audio"));
    tabs_->addTab(scrollPage(buildTalkgroupsTab()), tr("Talkgroups"));
    tabs_->addTab(scrollPage(buildPttTab()), tr("Push-to-talk"));
    tabs_->addTab(scrollPage(buildGeneralTab()), tr("General"));
    layout->addWidget(tabs_, 1);

    auto *buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &PreferencesDialog::onAccept);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            &PreferencesDialog::onApply);
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &QDialog::reject);
    layout->addWidget(buttons);

    addFields();
    loadValues();

    // Devices plugged in or pulled out while the dialog is open show up in
    // its lists.
    if (station_)
        connect(station_, &Station::changed, this, [this](ViewParts parts) {
            if (parts & ViewPart::Devices) checkDevices();
        });
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::addFields() {
    auto text = [](QLineEdit *e, bool trim) {
        return [e, trim] { return trim ? e->text().trimmed() : e->text(); };
    };
    auto number = [](QSpinBox *s) { return [s] { return QString::number(s->value()); }; };
    auto check = [](QCheckBox *c) { return [c] { return onOff(c); }; };
    auto combo = [this](QComboBox *c, const char *key) {
        return [this, c, key] { return comboValue(c, store_.value(QLatin1String(key))); };
    };
    auto position = [](QLineEdit *e) { return [e] { return positionText(e); }; };
    // In the order the values are staged.
    fields_ = {
        {"callsign", text(callsign_, false), {}},
        {"email", text(email_, false), {}},
        {"reflector", text(reflector_, true), {}},
        {"port", number(port_), {}},
        {"location", text(location_, true), {}},
        {"latitude", position(latitude_), {}},
        {"longitude", position(longitude_), {}},
        {"input_device", combo(inputDevice_, "input_device"), {}},
        {"output_device", combo(outputDevice_, "output_device"), {}},
        {"output_volume_pct", number(volume_), {}},
        {"mic_gain", number(micGain_), {}},
        {"mic_agc", check(micAgc_), {}},
        {"mic_agc_target_pct", number(agcTarget_), {}},
        {"jitter_ms", number(jitter_), {}},
        {"tail_trim_ms", number(tailTrim_), {}},
        {"roger_beep", check(rogerBeep_), {}},
        {"roger_beep_min_sec", number(rogerMin_), {}},
        {"switchable", text(switchable_, true), {}},
        {"monitored", text(monitored_, true), {}},
        {"default_tg", number(defaultTg_), {}},
        {"lock_on_start", check(lockOnStart_), {}},
        {"linger_seconds", number(linger_), {}},
        {"idle_seconds", number(idle_), {}},
        {"tg_order", combo(tgOrder_, "tg_order"), {}},
        {"tx_timeout_sec", number(txTimeout_), {}},
        {"log_level", combo(logLevel_, "log_level"), {}},
        {"ctl_fifo", text(ctlFifo_, true), {}},
    };
}

void PreferencesDialog::snapshotFields() {
    for (Field &f : fields_)
        f.loaded = f.current();
}

void PreferencesDialog::loadValues() {
    for (QLineEdit *e : {callsign_, email_, reflector_, location_, latitude_, longitude_,
                         switchable_, monitored_, ctlFifo_})
        e->setText(store_.value(e->objectName()));
    for (QSpinBox *s : {port_, volume_, micGain_, agcTarget_, jitter_, tailTrim_, rogerMin_,
                        defaultTg_, linger_, idle_, txTimeout_})
        s->setValue(store_.intValue(s->objectName()));
    for (QCheckBox *c : {micAgc_, rogerBeep_, lockOnStart_})
        c->setChecked(store_.boolValue(c->objectName()));
    for (QComboBox *c : {tgOrder_, logLevel_})
        selectValue(c, store_.value(c->objectName()));
    agcTarget_->setEnabled(micAgc_->isChecked());
    rogerMin_->setEnabled(rogerBeep_->isChecked());
    updateGridSquare();
    updateMonitoredPreview();

    const QString mode = QSettings().value(QStringLiteral("ptt/mode")).toString();
    selectValue(pttMode_, mode.isEmpty() ? QStringLiteral("hold") : mode);
    selectValue(qsyMode_, Station::qsyModeWord(storedQsyMode()));

    updatePttStatus();
    refreshDeviceLists();
    updatePttPreview();
    snapshotFields();
}

void PreferencesDialog::updateGridSquare() {
    bool okLat = false, okLon = false;
    const double lat = QLocale::c().toDouble(latitude_->text().trimmed(), &okLat);
    const double lon = QLocale::c().toDouble(longitude_->text().trimmed(), &okLon);
    QString text = QStringLiteral("—");
    if (okLat && okLon) {
        const QString grid = Station::gridSquare(lat, lon);
        if (!grid.isEmpty()) text = grid;
    }
    if (gridSquare_->text() != text) gridSquare_->setText(text);
}

void PreferencesDialog::updateMonitoredPreview() {
    rlv_tg_entry entries[RLV_TG_LIST_MAX];
    const int n = config_parse_tg_list(monitored_->text().toUtf8().constData(), entries);
    if (n < 0) {
        monitoredPreview_->setText(tr("Not a valid list."));
        setTone(monitoredPreview_, QStringLiteral("error"));
        return;
    }
    QStringList items;
    for (int i = 0; i < n; i++)
        items << (entries[i].prio > 0
                      ? tr("TG %1 (priority %2)").arg(entries[i].tg).arg(entries[i].prio)
                      : tr("TG %1").arg(entries[i].tg));
    monitoredPreview_->setText(items.join(QStringLiteral(" · ")));
    setTone(monitoredPreview_, QString());
}

void PreferencesDialog::fillDeviceCombo(QComboBox *combo, const QList<AudioDeviceEntry> &list,
                                        const QString &choice, bool present) {
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(tr("System default"), QString());
    for (const AudioDeviceEntry &d : list)
        combo->addItem(d.name, d.id);
    const bool isDefault = isDefaultDevice(choice);
    if (!isDefault && combo->findData(choice) < 0)
        combo->addItem(present ? choice : tr("%1 (not connected)").arg(choice), choice);
    combo->setCurrentIndex(isDefault ? 0 : combo->findData(choice));
}

void PreferencesDialog::refreshDeviceLists() {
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
        auto present = [&](const QString &name) {
            return station_ && (isDefaultDevice(name) || Station::matchesDevice(devices, name));
        };
        const QString stored = store_.value(QLatin1String(l.key));
        if (station_ && !present(stored)) missing << stored;
        // A list refreshed while the dialog is open keeps what the user chose.
        const QString choice = l.combo->count() > 0 ? l.combo->currentData().toString() : stored;
        fillDeviceCombo(l.combo, devices, choice, present(choice));
    }
    deviceWarning_->setText(
        tr("Not currently connected: %1. The system default is being used instead.")
            .arg(missing.join(QStringLiteral(", "))));
    deviceWarning_->setVisible(!missing.isEmpty());
    QApplication::restoreOverrideCursor();
}

void PreferencesDialog::checkDevices() {
    if (station_ && station_->view().devicesGeneration != seenDevices_) refreshDeviceLists();
}

void PreferencesDialog::onTestTone() {
    if (station_) station_->playTestTone();
}

static const char *const kQsyKey = "talkgroups/qsy";

int storedQsyMode() {
    const QByteArray text = QSettings().value(QLatin1String(kQsyKey)).toString().toUtf8();
    if (text.isEmpty()) return 0;
    const int mode = Station::parseQsyMode(QString::fromUtf8(text));
    if (mode >= 0) return mode;
    log_warn("QSY setting '%s' is not follow, ask or ignore — following", text.constData());
    return 0;
}

void PreferencesDialog::saveQsyMode() {
    const QString now = comboValue(qsyMode_, QStringLiteral("follow"));
    QSettings().setValue(QLatin1String(kQsyKey), now);
    if (station_) station_->setQsyMode(Station::parseQsyMode(now));
}

void PreferencesDialog::savePttMode() {
    QSettings settings;
    const QString before = settings.value(QStringLiteral("ptt/mode")).toString();
    const QString now = comboValue(pttMode_, QStringLiteral("hold"));
    settings.setValue(QStringLiteral("ptt/mode"), now);
    settings.sync();
    if (before != now) emit pttBindingChanged();
}

bool PreferencesDialog::applyChanges() {
    for (const Field &f : fields_) {
        const QString value = f.current();
        if (value == f.loaded)
            store_.unstage(f.key);
        else
            store_.set(f.key, value);
    }
    if (!store_.hasPending()) return true;

    QStringList changed = store_.pendingKeys();
    QString error;
    if (!store_.save(&error)) {
        QMessageBox::critical(this, tr("Could not save the configuration"), error, QMessageBox::Ok);
        return false;
    }
    snapshotFields();

    if (station_) {
        if (changed.contains(QLatin1String("output_volume_pct")))
            station_->setVolume(volume_->value());
        const bool input = changed.contains(QLatin1String("input_device"));
        const bool output = changed.contains(QLatin1String("output_device"));
        if (input || output) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            inputDevice_->setEnabled(false);
            outputDevice_->setEnabled(false);
            QCoreApplication::processEvents();
            if (input) station_->setInputDevice(comboValue(inputDevice_, QString()));
            if (output) station_->setOutputDevice(comboValue(outputDevice_, QString()));
            inputDevice_->setEnabled(true);
            outputDevice_->setEnabled(true);
            QApplication::restoreOverrideCursor();
        }
    }
    if (changed.contains(QLatin1String("switchable")) ||
        changed.contains(QLatin1String("monitored"))) {
        // The running core takes the new lists at once; a list that does
        // not parse waits for the next start, whose reader reports it.
        const bool live = station_ && station_->applyTalkgroupLists(switchable_->text().trimmed(),
                                                                    monitored_->text().trimmed());
        if (live) {
            changed.removeAll(QLatin1String("switchable"));
            changed.removeAll(QLatin1String("monitored"));
        }
        emit talkgroupsChanged();
    }
    changed.removeIf([](const QString &key) {
        const rlv_config_key *k = config_key_find(key.toUtf8().constData());
        return k && k->live;
    });
    if (!changed.isEmpty()) emit restartNeeded();
    return true;
}

void PreferencesDialog::onApply() {
    savePttMode();
    saveQsyMode();
    applyChanges();
}

void PreferencesDialog::onAccept() {
    savePttMode();
    saveQsyMode();
    if (applyChanges()) accept();
}
