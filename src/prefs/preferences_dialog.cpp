/*
 * Builds the dialog around one ConfigStore that all its pages share, then carries edits from the
 * widgets to the file and on to the running station. Apply and OK both write the per-user settings
 * first and then go through applyChanges(): stage, save, take the fields as loaded, apply live,
 * and ask for a restart if something is left over. The station sees a new value only after the
 * file was written, so a failed save changes nothing in the running core.
 */
#include "prefs/preferences_dialog.h"

#include "base/config.h"
#include "base/config_keys.h"
#include "base/log.h"
#include "prefs/dialog_parts.h"
#include "prefs/prefs_page_audio.h"
#include "prefs/prefs_page_connection.h"
#include "prefs/prefs_page_general.h"
#include "prefs/prefs_page_ptt.h"
#include "prefs/prefs_page_talkgroups.h"
#include "shell/station.h"
#include "theme/omarchy_theme.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <unistd.h>

using namespace prefs_parts;

namespace {

// The configuration in the file at `path` over the defaults; null when the
// file cannot be read. The reader's messages were logged at start-up already.
std::unique_ptr<rlv_config> readConfigFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    if (path.isEmpty() || access(name.constData(), R_OK) != 0) return nullptr;
    auto cfg = std::make_unique<rlv_config>();
    config_defaults(cfg.get());
    // Only the log threshold is changed around the load, and it is put back before the result is
    // looked at, so a failed load restores it as well.
    const int threshold = log_threshold();
    log_set_threshold(LOG_ERR);
    const int rc = config_load(cfg.get(), name.constData());
    log_set_threshold(threshold);
    return rc == 0 ? std::move(cfg) : nullptr;
}

} // namespace

// The initialisers depend on each other in the order the members are declared: station_ decides
// whether the file is read, and store_ takes a pointer to whichever configuration results. Keep
// fileConfig_ declared before store_, so that it is filled first and destroyed last.
PreferencesDialog::PreferencesDialog(Station *station, const QString &configPath, QWidget *parent)
    : QDialog(parent), station_(station && station->hasCore() ? station : nullptr),
      fileConfig_(station_ ? nullptr : readConfigFile(configPath)),
      store_(station_ ? station_->config() : fileConfig_.get(), configPath) {
    setWindowTitle(tr("Relvane Preferences"));
    resize(scaledPx(780), scaledPx(640));
    auto *layout = new QVBoxLayout(this);
    const int margin = scaledPx(12);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(scaledPx(10));

    auto *general = new GeneralPage(station_, &store_);
    pttPage_ = new PttPage(station_, &store_);
    // Connected before the load() calls below, so a path announced while the General page fills
    // its fields also arrives.
    connect(general, &GeneralPage::fifoPathChanged, pttPage_, &PttPage::setFifoPath);
    connect(pttPage_, &PttPage::pttBindingChanged, this, &PreferencesDialog::pttBindingChanged);
    // In the order the pages' values are staged.
    const struct {
        PrefsPage *page;
        QString title;
    } pages[] = {
        {new ConnectionPage(station_, &store_), tr("Connection")},
        {new AudioPage(station_, &store_), tr("Audio")},
        {new TalkgroupsPage(station_, &store_), tr("Talkgroups")},
        {pttPage_, tr("Push-to-talk")},
        {general, tr("General")},
    };
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    tabs_->tabBar()->setDrawBase(false);
    for (const auto &p : pages) {
        pages_.append(p.page);
        tabs_->addTab(scrollPage(p.page), p.title);
    }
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

    // Loading waits until all the pages exist and are connected, since one page's values can feed
    // another.
    for (PrefsPage *page : std::as_const(pages_))
        page->load();
    guardWheel(this);
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::setBoundTo(const QString &text) {
    pttPage_->setBoundTo(text);
}

// Only the talkgroup keys can end up in the returned list. Without a core, a change to
// "switchable" leaves `taken` false and comes back as not taken, which makes applyChanges() ask
// for a restart.
QStringList PreferencesDialog::applyLive(const QStringList &changed) {
    auto has = [&](const char *key) { return changed.contains(QLatin1String(key)); };
    QStringList notTaken;
    if (station_ && has("output_volume_pct"))
        station_->setVolume(store_.intValue(QStringLiteral("output_volume_pct")));
    const bool input = has("input_device"), output = has("output_device");
    if (station_ && (input || output)) {
        // Reopening the sound takes a moment; the lists wait greyed out.
        const QList<QWidget *> lists = {findChild<QWidget *>(QStringLiteral("input_device")),
                                        findChild<QWidget *>(QStringLiteral("output_device"))};
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (QWidget *list : lists)
            list->setEnabled(false);
        // Lets the wait cursor and the greyed lists be painted before the device calls hold up the
        // event loop.
        QCoreApplication::processEvents();
        if (input) station_->setInputDevice(store_.value(QStringLiteral("input_device")));
        if (output) station_->setOutputDevice(store_.value(QStringLiteral("output_device")));
        for (QWidget *list : lists)
            list->setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    if (has("switchable") || has("monitored")) {
        // A list that does not parse is not applied: it waits for the next
        // start, whose reader reports it.
        const bool taken =
            station_ && station_->applyTalkgroupLists(store_.value(QStringLiteral("switchable")),
                                                      store_.value(QStringLiteral("monitored")));
        if (!taken)
            for (const char *key : {"switchable", "monitored"})
                if (has(key)) notTaken << QLatin1String(key);
        emit talkgroupsChanged();
    }
    return notTaken;
}

bool PreferencesDialog::applyChanges() {
    for (PrefsPage *page : std::as_const(pages_))
        page->stage();
    if (!store_.hasPending()) return true;

    // Collected while the edits are still pending, because the live step and the restart check
    // need the names after the save.
    const QStringList changed = store_.pendingKeys();
    QString error;
    if (!store_.save(&error)) {
        QMessageBox::critical(this, tr("Could not save the configuration"), error, QMessageBox::Ok);
        // The fields' loaded values stay as they were, so the next Apply stages the same edits
        // again.
        return false;
    }
    // Moves the baseline to what was just saved. If a volume of 40 is saved as 60 and then set
    // back to 40, stage() must compare with 60; against the old 40 it would drop the edit.
    for (PrefsPage *page : std::as_const(pages_))
        page->takeAsLoaded();

    const QStringList notTaken = applyLive(changed);
    // One key is enough for a restart: one the table does not know, one not marked live, or a live
    // one the station did not take.
    const bool restart = std::any_of(changed.begin(), changed.end(), [&](const QString &key) {
        const rlv_config_key *k = config_key_find(key.toUtf8().constData());
        return !k || !k->live || notTaken.contains(key);
    });
    if (restart) emit restartNeeded();
    return true;
}

void PreferencesDialog::onApply() {
    for (PrefsPage *page : std::as_const(pages_))
        page->saveSettings();
    applyChanges();
}

void PreferencesDialog::onAccept() {
    for (PrefsPage *page : std::as_const(pages_))
        page->saveSettings();
    // A failed save keeps the dialog open with the user's edits in it.
    if (applyChanges()) accept();
}
