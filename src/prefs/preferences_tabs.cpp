// The Connection, Audio, Talkgroups and General pages of the preferences
// dialog. Every field carries its configuration key as object name.
#include "base/config_keys.h"
#include "prefs/dialog_parts.h"
#include "prefs/preferences_dialog.h"
#include "shell/enroll_job.h"
#include "shell/station.h"
#include "theme/widget_props.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>

#include <climits>

using namespace prefs_parts;

namespace {

// A spin box over the key's range (at most `cap`, which the box can show).
QSpinBox *makeSpin(const char *key, const QString &suffix, QWidget *parent, int cap = INT_MAX) {
    // `key` must be in the configuration key table, because its entry supplies the range.
    const rlv_config_key *k = config_key_find(key);
    Q_ASSERT(k);
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(key));
    // The limits are compared as doubles and only then cast, so a bound beyond int's range is cut
    // to one that fits. With a cap of 999999, a table maximum of 4000000 gives 999999, while one
    // of 5000 stays 5000.
    spin->setRange((int)qMax<double>(k->lo, INT_MIN), (int)qMin<double>(k->hi, cap));
    spin->setSuffix(suffix);
    return spin;
}

QLineEdit *makeEdit(const char *key, QWidget *parent) {
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(key));
    return edit;
}

QComboBox *makeCombo(const char *key, QWidget *parent) {
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(key));
    return combo;
}

QGroupBox *makeGroup(const QString &title, QFormLayout **form) {
    // Made without a parent: the caller adds the group to the page's form as a row, and that gives
    // it its parent. The caller also receives the inner form and adds the group's own rows there.
    auto *group = new QGroupBox(title);
    *form = makeForm(group, false);
    return group;
}

void addPositionValidator(QLineEdit *edit, double limit) {
    // The edit owns its validator, which accepts up to seven decimals between -limit and limit.
    auto *validator = new QDoubleValidator(-limit, limit, 7, edit);
    // Standard notation keeps out exponents such as 1e2.
    validator->setNotation(QDoubleValidator::StandardNotation);
    // The C locale fixes the decimal separator as a point, so 52.3702 is typed the same way on a
    // desktop whose own locale writes a comma.
    validator->setLocale(QLocale::c());
    edit->setValidator(validator);
}

} // namespace

// Makes the widgets and their rows but loads no key values; the certificate line is the one text
// filled in here. The page is returned without a parent, so the caller has to place it.
QWidget *PreferencesDialog::buildConnectionTab() {
    auto *page = new QWidget;
    QFormLayout *form = makeForm(page, true);

    callsign_ = makeEdit("callsign", page);
    // The validator matches the whole text, so a 32nd character or a space is refused as it is
    // typed. An empty callsign passes, which lets the field be cleared.
    callsign_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9-]{0,31}")), callsign_));
    // textEdited comes only from the user's own editing, so a callsign set by code keeps the case
    // it was given.
    connect(callsign_, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString upper = text.toUpper();
        if (upper == text) return;
        // setText() puts the cursor at the end, so its place is kept and restored. Typing x into
        // the middle of PA3 gives PAx3 with the cursor at 3, and it is still at 3 after the text
        // becomes PAX3. The validator admits only ASCII letters, so upper case never changes the
        // length.
        const int cursor = callsign_->cursorPosition();
        // Without the block, this rewrite would send textChanged a second time for one keystroke.
        const QSignalBlocker block(callsign_);
        callsign_->setText(upper);
        callsign_->setCursorPosition(cursor);
    });
    form->addRow(tr("Callsign"), callsign_);

    email_ = makeEdit("email", page);
    form->addRow(tr("Email"), email_);
    form->addRow(QString(), makeHint(tr("Becomes the certificate request's contact address, so "
                                        "the reflector sysop can reach you. Required to enrol."),
                                     page));

    // Where the certificate stands: valid until when, waiting for the sysop
    // since when, or missing (requested from the window's banner or with
    // relvane --enroll).
    certificate_ = makeValue(page);
    certificate_->setObjectName(QStringLiteral("certificateState"));
    certificate_->setWordWrap(true);
    // The same choice the constructor makes for the store: the core's configuration if there is
    // one, otherwise the copy read from the file. Both can be null when the file could not be
    // read, and the line then says that there is no certificate. The text is worked out once,
    // while the page is built.
    const rlv_config *cfg = station_ ? station_->config() : fileConfig_.get();
    certificate_->setText(cfg ? EnrollJob::stateText(*cfg) : tr("No certificate"));
    form->addRow(tr("Certificate"), certificate_);

    reflector_ = makeEdit("reflector", page);
    // Strips blanks as they are typed or pasted, since a host name holds none. Text without a
    // space or tab returns early and leaves the cursor alone.
    connect(reflector_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\t'))) return;
        const int cursor = reflector_->cursorPosition();
        const QSignalBlocker block(reflector_);
        // simplified() trims the ends and turns each run of whitespace, tabs included, into one
        // space, so removing spaces afterwards catches everything: "a", tab, "b", two spaces, "c"
        // becomes "a b c" and then "abc".
        reflector_->setText(text.simplified().remove(QLatin1Char(' ')));
        // Steps back over the one blank just typed: a space entered at position 4 leaves the
        // cursor at 5, and it returns to 4. qMax keeps the result from going below 0.
        reflector_->setCursorPosition(qMax(0, cursor - 1));
    });
    form->addRow(tr("Reflector"), reflector_);

    port_ = makeSpin("port", QString(), page);
    form->addRow(tr("Port"), port_);
    form->addRow(QString(),
                 makeHint(tr("The host is looked up by SRV record first, so the port is usually "
                             "discovered automatically and this is only the fallback."),
                          page));

    QFormLayout *pos = nullptr;
    QGroupBox *position = makeGroup(tr("Station position"), &pos);
    location_ = makeEdit("location", position);
    pos->addRow(tr("Location"), location_);
    latitude_ = makeEdit("latitude", position);
    addPositionValidator(latitude_, 90);
    pos->addRow(tr("Latitude"), latitude_);
    longitude_ = makeEdit("longitude", position);
    addPositionValidator(longitude_, 180);
    pos->addRow(tr("Longitude"), longitude_);
    // Worked out from the two coordinates and not a configuration key, so its object name is not
    // one either.
    gridSquare_ = makeValue(position);
    gridSquare_->setObjectName(QStringLiteral("gridSquare"));
    pos->addRow(tr("Grid square"), gridSquare_);
    pos->addRow(QString(),
                makeHint(tr("Leave both at 0 to publish no position at all. The reflector portal "
                            "then shows no marker, rather than plotting you off the coast of "
                            "Ghana."),
                         position));
    // textChanged, unlike textEdited, also fires when code sets the text, so the grid square
    // follows a loaded position as well as a typed one. Either coordinate triggers it.
    connect(latitude_, &QLineEdit::textChanged, this, &PreferencesDialog::updateGridSquare);
    connect(longitude_, &QLineEdit::textChanged, this, &PreferencesDialog::updateGridSquare);
    // A row with a single widget spans both the label and the field column.
    form->addRow(position);
    return page;
}

QWidget *PreferencesDialog::buildAudioTab() {
    auto *page = new QWidget;
    QFormLayout *form = makeForm(page, true);

    // applyLive() finds the two device lists by these object names to grey them out while the
    // sound reopens, so the names must stay equal to the keys.
    inputDevice_ = makeCombo("input_device", page);
    form->addRow(tr("Microphone"), inputDevice_);
    outputDevice_ = makeCombo("output_device", page);
    form->addRow(tr("Speaker"), outputDevice_);
    deviceWarning_ = makeHint(QString(), page);
    deviceWarning_->setObjectName(QStringLiteral("deviceWarning"));
    setTone(deviceWarning_, QStringLiteral("warn"));
    // Starts empty and hidden so the form shows no blank row; code that gives it a text must also
    // show it.
    deviceWarning_->hide();
    form->addRow(QString(), deviceWarning_);

    // The button shares a row with a stretch, which takes up the spare width; placed in the form
    // directly, it could grow like the other fields.
    auto *toneRow = new QWidget(page);
    auto *toneLayout = new QHBoxLayout(toneRow);
    toneLayout->setContentsMargins(0, 0, 0, 0);
    testTone_ = makeButton(tr("Play test tone"), toneRow);
    testTone_->setObjectName(QStringLiteral("testTone"));
    connect(testTone_, &QPushButton::clicked, this, &PreferencesDialog::onTestTone);
    toneLayout->addWidget(testTone_);
    toneLayout->addStretch(1);
    form->addRow(QString(), toneRow);
    form->addRow(QString(),
                 makeHint(tr("The test tone forces the volume to at least 50% and opens the "
                             "playback gate, so it plays even when the jitter buffer is empty."),
                          page));
    volume_ = makeSpin("output_volume_pct", QStringLiteral(" %"), page);
    form->addRow(tr("Output volume"), volume_);

    QFormLayout *mic = nullptr;
    QGroupBox *micGroup = makeGroup(tr("Microphone processing"), &mic);
    micGain_ = makeSpin("mic_gain", QStringLiteral(" dB"), micGroup);
    mic->addRow(tr("Input gain"), micGain_);
    micAgc_ = new QCheckBox(tr("Automatic gain control"), micGroup);
    micAgc_->setObjectName(QStringLiteral("mic_agc"));
    mic->addRow(QString(), micAgc_);
    agcTarget_ = makeSpin("mic_agc_target_pct", QStringLiteral(" %"), micGroup);
    mic->addRow(tr("AGC target level"), agcTarget_);
    // toggled fires only when the state changes. A box that starts unchecked and is loaded as off
    // sends nothing, so the target's first enabled state has to be set separately once the values
    // are in.
    connect(micAgc_, &QCheckBox::toggled, agcTarget_, &QWidget::setEnabled);
    mic->addRow(QString(), makeHint(tr("Gain is applied before AGC. If your audio is quiet at the "
                                       "far end, raise the gain rather than the AGC target."),
                                    micGroup));
    form->addRow(micGroup);

    QFormLayout *net = nullptr;
    QGroupBox *netGroup = makeGroup(tr("Network audio"), &net);
    jitter_ = makeSpin("jitter_ms", QStringLiteral(" ms"), netGroup);
    net->addRow(tr("Jitter buffer"), jitter_);
    net->addRow(QString(),
                makeHint(tr("How much audio to hold back before playing, to absorb network "
                            "jitter. Raise it if speech breaks up on a poor link; lower it to "
                            "reduce delay."),
                         netGroup));
    tailTrim_ = makeSpin("tail_trim_ms", QStringLiteral(" ms"), netGroup);
    // The arrows move by 50, for example from 100 to 150 ms; a value typed in between is still
    // accepted.
    tailTrim_->setSingleStep(50);
    net->addRow(tr("Tail trim"), tailTrim_);
    form->addRow(netGroup);

    QFormLayout *roger = nullptr;
    QGroupBox *rogerGroup = makeGroup(tr("Roger beep"), &roger);
    rogerBeep_ = new QCheckBox(tr("Beep when an over ends"), rogerGroup);
    rogerBeep_->setObjectName(QStringLiteral("roger_beep"));
    roger->addRow(QString(), rogerBeep_);
    rogerMin_ = makeSpin("roger_beep_min_sec", QStringLiteral(" s"), rogerGroup);
    roger->addRow(tr("Minimum over length"), rogerMin_);
    // As with the AGC target, this covers later changes but not the state right after loading.
    connect(rogerBeep_, &QCheckBox::toggled, rogerMin_, &QWidget::setEnabled);
    roger->addRow(QString(), makeHint(tr("Overs shorter than this do not produce a beep. Your own "
                                         "transmissions never do."),
                                      rogerGroup));
    form->addRow(rogerGroup);
    return page;
}

QWidget *PreferencesDialog::buildTalkgroupsTab() {
    auto *page = new QWidget;
    QFormLayout *form = makeForm(page, true);
    // Limits the characters, not the grammar: "8++, 9" passes, but so does ",,+". Whether a list
    // parses shows only when it is applied, and applyLive() reports one that is refused. Empty
    // text passes too.
    const QRegularExpression listChars(QStringLiteral("[0-9,+ ]*"));

    switchable_ = makeEdit("switchable", page);
    switchable_->setValidator(new QRegularExpressionValidator(listChars, switchable_));
    form->addRow(tr("Switchable"), switchable_);
    form->addRow(QString(),
                 makeHint(tr("The talkgroups the sidebar cycles through, in this order."), page));

    monitored_ = makeEdit("monitored", page);
    monitored_->setValidator(new QRegularExpressionValidator(listChars, monitored_));
    // Follows every change of the text, so the preview is also renewed when the list is set by
    // code.
    connect(monitored_, &QLineEdit::textChanged, this, &PreferencesDialog::updateMonitoredPreview);
    form->addRow(tr("Monitored"), monitored_);
    monitoredPreview_ = makeHint(QString(), page);
    monitoredPreview_->setObjectName(QStringLiteral("monitoredPreview"));
    form->addRow(QString(), monitoredPreview_);
    form->addRow(QString(),
                 makeHint(tr("Everything you want to hear. A trailing '+' raises priority: 8 is "
                             "normal, 8+ is higher, 8++ is highest. A talker on a "
                             "higher-priority talkgroup moves you to it automatically."),
                          page));

    // The cap holds the box to six digits even where the key table allows more.
    defaultTg_ = makeSpin("default_tg", QString(), page, 999999);
    // Qt shows this text in place of the number when the box stands at its minimum. It is true
    // only as long as the key's lowest value is the one that means monitoring without a talkgroup.
    defaultTg_->setSpecialValueText(tr("monitor only"));
    form->addRow(tr("Talkgroup at start"), defaultTg_);
    lockOnStart_ = new QCheckBox(tr("Start locked"), page);
    lockOnStart_->setObjectName(QStringLiteral("lock_on_start"));
    form->addRow(QString(), lockOnStart_);

    linger_ = makeSpin("linger_seconds", QStringLiteral(" s"), page);
    form->addRow(tr("Linger"), linger_);
    form->addRow(QString(),
                 makeHint(tr("How long a talkgroup stays protected after an over, so a "
                             "higher-priority talkgroup cannot pull you out of the gap between "
                             "two overs of the QSO you are actually having."),
                          page));
    idle_ = makeSpin("idle_seconds", QStringLiteral(" s"), page);
    // Again tied to the minimum of the key's range; the text replaces the suffix as well as the
    // number.
    idle_->setSpecialValueText(tr("never"));
    form->addRow(tr("Drop to monitor after"), idle_);
    form->addRow(QString(), makeHint(tr("Silence everywhere for this long releases your "
                                        "talkgroup and returns you to monitoring."),
                                     page));

    tgOrder_ = makeCombo("tg_order", page);
    // The label is translated, while the item data is the word the configuration uses. Change a
    // label freely, but keep the data as the configuration reader expects it.
    tgOrder_->addItem(tr("By number"), QStringLiteral("numeric"));
    tgOrder_->addItem(tr("By last heard"), QStringLiteral("lastheard"));
    form->addRow(tr("Sidebar order"), tgOrder_);

    // Not a configuration key: kept in the per-user settings store.
    qsyMode_ = makeCombo("qsy_mode", page);
    qsyMode_->addItem(tr("Follow at once"), QStringLiteral("follow"));
    qsyMode_->addItem(tr("Ask first"), QStringLiteral("ask"));
    qsyMode_->addItem(tr("Ignore"), QStringLiteral("ignore"));
    form->addRow(tr("QSY requests"), qsyMode_);
    form->addRow(QString(),
                 makeHint(tr("When the reflector moves a QSO to another talkgroup, it asks "
                             "everyone on it to follow. With the lock on you are only asked. "
                             "Kept for you on this computer, not in the configuration file."),
                          page));
    return page;
}

QWidget *PreferencesDialog::buildGeneralTab() {
    auto *page = new QWidget;
    QFormLayout *form = makeForm(page, true);

    txTimeout_ = makeSpin("tx_timeout_sec", QStringLiteral(" s"), page);
    // Shown at the key's lowest value, so raising that minimum in the key table would put "no
    // limit" on a real number of seconds.
    txTimeout_->setSpecialValueText(tr("no limit"));
    form->addRow(tr("Transmit timeout"), txTimeout_);
    form->addRow(QString(), makeHint(tr("Hard un-key after this long, so a stuck push-to-talk "
                                        "cannot leave you transmitting. Setting it to \"no "
                                        "limit\" is strongly discouraged."),
                                     page));

    logLevel_ = makeCombo("log_level", page);
    // Listed from least to most output; the data words, not the positions, stand for the levels.
    logLevel_->addItem(tr("Errors only"), QStringLiteral("err"));
    logLevel_->addItem(tr("Warnings"), QStringLiteral("warn"));
    logLevel_->addItem(tr("Normal"), QStringLiteral("info"));
    logLevel_->addItem(tr("Debug"), QStringLiteral("debug"));
    form->addRow(tr("Log detail"), logLevel_);

    ctlFifo_ = makeEdit("ctl_fifo", page);
    // The push-to-talk preview depends on this path, so it is renewed on each change, including
    // when the field is cleared.
    connect(ctlFifo_, &QLineEdit::textChanged, this, &PreferencesDialog::updatePttPreview);
    form->addRow(tr("Control FIFO"), ctlFifo_);
    form->addRow(QString(), makeHint(tr("A named pipe for scripts, a foot switch, or a key "
                                        "binding. Clearing this disables it."),
                                     page));
    return page;
}
