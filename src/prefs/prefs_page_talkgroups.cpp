/*
 * Builds the preferences form for talkgroups and keeps two choices outside the configuration, in
 * QSettings: the QSY mode and the quiet time before a wake-up notification. The constructor lays
 * out the rows; those made by the base class's field helpers are named by a configuration key,
 * while the two extra boxes are filled by loaded() and written by saveSettings(). The functions
 * that read those two settings stand outside the class, so they work without a page, and they put
 * a default in place of text they cannot use. Edits in either list field run the same preview,
 * which parses both lists afresh and reports priorities that disagree.
 */
#include "prefs/prefs_page_talkgroups.h"

#include "base/config.h"
#include "base/log.h"
#include "prefs/dialog_parts.h"
#include "shell/station.h"
#include "shell/user_settings.h"
#include "theme/widget_props.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>

using namespace prefs_parts;

namespace {

const char kQsyKey[] = "talkgroups/qsy";
const char kWakeQuietKey[] = "notify/quiet_seconds";
// In seconds, while the maximum below is in minutes: 600 shows as 10 in the box.
constexpr int kWakeQuietDefaultS = 600;
constexpr int kWakeQuietMaxMin = 240;

// Minutes as the spin box shows a stored time (a part minute counts whole).
int wakeMinutes(int seconds) {
    // Adding 59 before the integer division rounds up: 60 s gives 119 / 60 = 1, 61 s gives 120 /
    // 60 = 2, and 0 stays 0, which the box shows as off. A stored 20000 s would be 334 minutes and
    // is cut to 240.
    return std::min((seconds + 59) / 60, kWakeQuietMaxMin);
}

} // namespace

int storedQsyMode() {
    // The UTF-8 copy has a name because the warning below needs its bytes to outlive the
    // expression.
    const QByteArray text = QSettings().value(QLatin1String(kQsyKey)).toString().toUtf8();
    // A missing or empty setting means follow and is not worth a warning; only text that
    // parseQsyMode() turns down is logged.
    if (text.isEmpty()) return 0;
    const int mode = Station::parseQsyMode(QString::fromUtf8(text));
    if (mode >= 0) return mode;
    log_warn("QSY setting '%s' is not follow, ask or ignore — following", text.constData());
    return 0;
}

int storedWakeQuietSeconds() {
    const QVariant stored = QSettings().value(QLatin1String(kWakeQuietKey));
    if (!stored.isValid()) return kWakeQuietDefaultS;
    bool ok = false;
    // Going through text accepts a number stored as a string, even with blanks around it. Zero
    // passes the check and means never; a negative number or a text like "10m" falls through to
    // the default.
    const int seconds = stored.toString().trimmed().toInt(&ok);
    if (ok && seconds >= 0) return seconds;
    // Read at every talker's start: said once for each value.
    static QString warned;
    // Only the latest bad text is remembered, so a different one is logged again. An empty text
    // equals the initial value and gives the default silently.
    if (stored.toString() != warned) {
        warned = stored.toString();
        log_warn("notification setting '%s' is not a number of seconds — %d",
                 warned.toUtf8().constData(), kWakeQuietDefaultS);
    }
    return kWakeQuietDefaultS;
}

TalkgroupsPage::TalkgroupsPage(Station *station, ConfigStore *store, QWidget *parent)
    : PrefsPage(station, store, parent) {
    QFormLayout *form = makeForm(this, true);
    // This limits the characters, not their order: "+,8" can be typed. Whether the text is a list
    // is decided by config_parse_tg_list() in the preview.
    const QRegularExpression listChars(QStringLiteral("[0-9,+ ]*"));

    switchable_ = lineField("switchable");
    QLineEdit *switchable = switchable_;
    // Connected before monitored_ exists; the slot returns early while that pointer is null.
    connect(switchable, &QLineEdit::textChanged, this, &TalkgroupsPage::updateMonitoredPreview);
    switchable->setValidator(new QRegularExpressionValidator(listChars, switchable));
    form->addRow(tr("Switchable"), switchable);
    form->addRow(QString(),
                 makeHint(tr("The talkgroups the sidebar cycles through, in this order."), this));

    monitored_ = lineField("monitored");
    monitored_->setValidator(new QRegularExpressionValidator(listChars, monitored_));
    connect(monitored_, &QLineEdit::textChanged, this, &TalkgroupsPage::updateMonitoredPreview);
    form->addRow(tr("Monitored"), monitored_);
    // Once monitored_ is set, the slot uses this label and priorityClash_ without a null check, so
    // neither list may be given text before both labels exist.
    monitoredPreview_ = makeHint(QString(), this);
    monitoredPreview_->setObjectName(QStringLiteral("monitoredPreview"));
    form->addRow(QString(), monitoredPreview_);
    form->addRow(QString(),
                 makeHint(tr("Everything you want to hear besides the switchable talkgroups, "
                             "which are heard too."),
                          this));
    // The priority marks count in both lists: said after both.
    form->addRow(QString(),
                 makeHint(tr("In either list a trailing '+' raises priority: 8 is normal, 8+ is "
                             "higher, 8++ is highest. A talker on a higher-priority talkgroup "
                             "moves you to it automatically. A talkgroup in both lists takes "
                             "its priority from Monitored."),
                          this));
    priorityClash_ = makeHint(QString(), this);
    priorityClash_->setObjectName(QStringLiteral("priorityClash"));
    setTone(priorityClash_, QStringLiteral("warn"));
    priorityClash_->hide();
    form->addRow(QString(), priorityClash_);

    QSpinBox *defaultTg = spinField("default_tg", QString(), 999999);
    // Qt shows this text in place of the number when the box stands at its minimum.
    defaultTg->setSpecialValueText(tr("monitor only"));
    form->addRow(tr("Talkgroup at start"), defaultTg);
    form->addRow(QString(), checkField("lock_on_start", tr("Start locked")));

    form->addRow(tr("Linger"), spinField("linger_seconds", QStringLiteral(" s")));
    form->addRow(QString(),
                 makeHint(tr("How long a talkgroup stays protected after an over, so a "
                             "higher-priority talkgroup cannot pull you out of the gap between "
                             "two overs of the QSO you are actually having."),
                          this));
    QSpinBox *idle = spinField("idle_seconds", QStringLiteral(" s"));
    idle->setSpecialValueText(tr("never"));
    form->addRow(tr("Drop to monitor after"), idle);
    form->addRow(QString(), makeHint(tr("Silence everywhere for this long releases your "
                                        "talkgroup and returns you to monitoring."),
                                     this));

    QComboBox *order = comboField("tg_order");
    order->addItem(tr("By number"), QStringLiteral("numeric"));
    order->addItem(tr("By last heard"), QStringLiteral("lastheard"));
    form->addRow(tr("Sidebar order"), order);

    // Not a configuration key: kept in the per-user settings store.
    qsyMode_ = new QComboBox(this);
    // Made by hand instead of by comboField(), so loaded() and saveSettings() have to look after
    // it. The second argument of each entry is the untranslated word, which must be one that
    // Station::parseQsyMode() reads.
    qsyMode_->setObjectName(QStringLiteral("qsy_mode"));
    qsyMode_->addItem(tr("Follow at once"), QStringLiteral("follow"));
    qsyMode_->addItem(tr("Ask first"), QStringLiteral("ask"));
    qsyMode_->addItem(tr("Ignore"), QStringLiteral("ignore"));
    form->addRow(tr("QSY requests"), qsyMode_);
    form->addRow(QString(),
                 makeHint(tr("When the reflector moves a QSO to another talkgroup, it asks "
                             "everyone on it to follow. With the lock on you are only asked. "
                             "Kept for you on this computer, not in the configuration file."),
                          this));

    wakeQuiet_ = new QSpinBox(this);
    wakeQuiet_->setObjectName(QStringLiteral("wake_quiet"));
    // The minimum has to be 0, because the special text "off" replaces the lowest value of the
    // range.
    wakeQuiet_->setRange(0, kWakeQuietMaxMin);
    wakeQuiet_->setSuffix(tr(" min of quiet"));
    wakeQuiet_->setSpecialValueText(tr("off"));
    form->addRow(tr("Notify after"), wakeQuiet_);
    form->addRow(QString(),
                 makeHint(tr("While the window is hidden or minimised, a desktop notification "
                             "tells you when somebody starts talking on a talkgroup that was "
                             "quiet this long, with a button to hear that over again. At most "
                             "one a minute for each talkgroup, and none for your own "
                             "transmissions. Kept for you on this computer, not in the "
                             "configuration file."),
                          this));
}

void TalkgroupsPage::loaded() {
    updateMonitoredPreview();
    selectValue(qsyMode_, Station::qsyModeWord(storedQsyMode()));
    // The exact seconds are kept beside the rounded minutes, so that saving can tell an untouched
    // box from a changed one.
    wakeQuietLoaded_ = storedWakeQuietSeconds();
    wakeQuiet_->setValue(wakeMinutes(wakeQuietLoaded_));
}

void TalkgroupsPage::saveSettings() {
    const QString now = comboValue(qsyMode_, QStringLiteral("follow"));
    setUserSetting(QLatin1String(kQsyKey), now);
    // A running station takes up the new mode at once; without one the choice is only stored.
    if (station_) station_->setQsyMode(Station::parseQsyMode(now));
    // A time the box cannot show exactly stays as stored until it is changed.
    const int minutes = wakeQuiet_->value();
    // With 90 s stored the box shows 2. If it still shows 2, nothing is written and 90 stays; 3
    // stores 180. A default that was never stored is likewise not written until the box is
    // changed.
    if (minutes != wakeMinutes(wakeQuietLoaded_)) {
        wakeQuietLoaded_ = minutes * 60;
        setUserSetting(QLatin1String(kWakeQuietKey), wakeQuietLoaded_);
    }
}

void TalkgroupsPage::updateMonitoredPreview() {
    if (!monitored_) return;
    rlv_tg_entry entries[RLV_TG_LIST_MAX];
    // A negative result means the text is no list; otherwise it is the number of entries filled
    // in, which bounds the loops below.
    const int n = config_parse_tg_list(monitored_->text().toUtf8().constData(), entries);
    if (n < 0) {
        monitoredPreview_->setText(tr("Not a valid list."));
        setTone(monitoredPreview_, QStringLiteral("error"));
        // A clash found for an earlier text would be stale next to the error, so it is hidden
        // before leaving.
        priorityClash_->hide();
        return;
    }
    QStringList items;
    for (int i = 0; i < n; i++)
        items << (entries[i].prio > 0
                      ? tr("TG %1 (priority %2)").arg(entries[i].tg).arg(entries[i].prio)
                      : tr("TG %1").arg(entries[i].tg));
    monitoredPreview_->setText(items.join(QStringLiteral(" · ")));
    setTone(monitoredPreview_, QString());

    // A mark in Switchable that Monitored overrides does nothing: say so.
    rlv_tg_entry switchable[RLV_TG_LIST_MAX];
    // If Switchable does not parse, the count is negative, the loop below does not run and no
    // clash is shown.
    const int m = switchable_
                      ? config_parse_tg_list(switchable_->text().toUtf8().constData(), switchable)
                      : -1;
    // Only a talkgroup in both lists with unequal priorities is named. With TG 8 at 1 in Monitored
    // and 2 in Switchable, the line reads "TG 8 has priority 1 from Monitored, not 2".
    QStringList clashes;
    for (int j = 0; j < m; j++)
        for (int i = 0; i < n; i++)
            if (entries[i].tg == switchable[j].tg && entries[i].prio != switchable[j].prio)
                clashes << tr("TG %1 has priority %2 from Monitored, not %3")
                               .arg(entries[i].tg)
                               .arg(entries[i].prio)
                               .arg(switchable[j].prio);
    priorityClash_->setText(clashes.join(QStringLiteral("\n")));
    priorityClash_->setVisible(!clashes.isEmpty());
}
