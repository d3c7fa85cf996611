// PreferencesDialog: the configuration file's keys as form fields on five
// pages (see prefs_page_*.h). Each page loads and stages its own fields;
// the dialog assembles the pages, saves what they staged back through the
// ConfigStore without disturbing the rest of the file, and applies it: the
// keys the configuration key table marks live (output volume, microphone,
// speaker, the talkgroup lists) go to the running core at once, and the
// window is told about everything else: a changed push-to-talk binding,
// changed talkgroup lists, or settings that need a restart.
#pragma once
#include "prefs/config_store.h"

#include <QDialog>
#include <QList>

#include <memory>

class AudioPage;
class PrefsPage;
class PttPage;
class QTabWidget;
class Station;

class PreferencesDialog : public QDialog {
    Q_OBJECT
  public:
    // `station` may be null or without a core (window-only mode): the fields
    // then show the file's values and nothing applies live.
    PreferencesDialog(Station *station, const QString &configPath, QWidget *parent = nullptr);
    ~PreferencesDialog() override;

    // The key bound to push-to-talk, for the Push-to-talk page.
    void setBoundTo(const QString &text);

    // Stages every page's fields and saves; applies what can change live and
    // emits the signals. Returns whether the configuration was saved.
    bool applyChanges();

    QTabWidget *tabs() const { return tabs_; }

  signals:
    void pttBindingChanged();
    void restartNeeded();
    void talkgroupsChanged();

  public slots:
    void onApply();
    void onAccept();

  private:
    // Hands the saved values of the live keys among `changed` to the
    // running station; returns the keys it did not take.
    QStringList applyLive(const QStringList &changed);

    Station *station_ = nullptr; // null when it has no core
    // Without a core: the file as the reader sees it, so the fields show
    // its values rather than blanks (window-only mode and its screenshots).
    std::unique_ptr<rlv_config> fileConfig_;
    ConfigStore store_;
    QTabWidget *tabs_ = nullptr;
    QList<PrefsPage *> pages_;
    PttPage *pttPage_ = nullptr;
};
