// EnrollBanner: the bar under the connection bar that gets a station without
// a certificate on the air. When the link fails for want of a certificate it
// offers "Request a certificate"; the request runs off the GUI thread
// (EnrollJob), the wait for the sysop is shown as a wait, asked about again
// every two minutes, and once the certificate is stored the link connects at
// once. A missing call sign or e-mail address sends the user to Preferences.
#pragma once
#include "shell/enroll_job.h"
#include "shell/station_view.h"

#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QPushButton;
class Station;

class EnrollBanner : public QWidget {
    Q_OBJECT
  public:
    // `station` may be null or without a core: the banner then stays hidden.
    explicit EnrollBanner(Station *station, QWidget *parent = nullptr);

    // Follows the link's state in the station's view.
    void showView(const StationView &view, ViewParts parts);
    // Reads the station's current view again.
    void refresh();
    EnrollJob *job() { return &job_; }
    // The window's action that lets the user fix the settings (the
    // preferences, or editing the configuration file): the button offered
    // for a missing call sign or e-mail address carries its text and
    // triggers it.
    void setSettingsAction(QAction *action) { settingsAction_ = action; }
    // The certificate's state in words, for the connection bar's tooltip;
    // re-read from the files when the link state or the job changes.
    QString certificateText() const;

  signals:
    // The call sign or the e-mail address is missing and the user clicked
    // the settings button (also triggers the settings action, if one is set).
    void preferencesRequested();

  public slots:
    // What the button does: checks the settings and starts the request.
    void requestCertificate();

  private:
    void onPhase(EnrollJob::Phase phase);
    void showText(const QString &text, const QString &tone, const QString &button);
    Station *station_ = nullptr;
    QAction *settingsAction_ = nullptr;
    EnrollJob job_;
    QLabel *text_ = nullptr;
    QPushButton *button_ = nullptr;
    QPushButton *dismiss_ = nullptr;
    bool offer_ = false;      // the link lacks a certificate
    bool wantsPrefs_ = false; // the button opens the preferences
    bool dismissed_ = false;  // "Later" until the next failure text
    QString linkTextShown_;
};
