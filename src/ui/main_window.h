// MainWindow: the program's only top-level window. The connection bar, the
// notice bars, the talkgroup sidebar, the activity panel, the hideable log
// pane and the push-to-talk button; the window-wide actions and the "More"
// menu; keyboard push-to-talk; the configuration-file watcher and the
// restart offer.
//
// It shows the station's view (shell/station.h) as the station reports
// changes, and acts through the station. Only the level meters are polled
// (while audio moves) and the station's one-second beat moves ages and
// rates; the window follows both only while it is on screen. Hidden or minimised, the window
// touches no widget and catches up when it is shown again. Without a core
// (window-only mode) every operation does nothing.
#pragma once
#include "shell/station_view.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <cstdint>

class ActivityPanel;
class Announcer;
class OnAirPanel;
class ConnectionBar;
class EnrollBanner;
class AudioCheckDialog;
class QAction;
class QKeyEvent;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class FittingLabel;
class QsyOfferBar;
class QSplitter;
class PttManager;
class QTimer;
class QToolButton;
class RestartBanner;
class Sidebar;
class Station;
class TrayIcon;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // `station` may be null (window-only mode).
    explicit MainWindow(Station *station, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The configuration file the program was started with (may not exist).
    void setConfigPath(const QString &path) { configPath = path; }
    const QString &configFile() const { return configPath; }
    // Starts watching configPath (again): after start-up, after each change
    // and after a starter file was written.
    void watchConfigFile();
    // The tray icon wrapper; holds a system tray icon only when the desktop has a tray.
    TrayIcon *trayIcon() const { return tray; }

    // Push-to-talk from anywhere (main_window_ptt.cpp): applies the stored
    // mode and trigger to the global key; run again after the preferences
    // change the binding.
    void applyPttSettings();
    // Lets the global key go of the core: run before the core is freed.
    void shutdownPtt();

    // Whether the window is on screen: shown, not minimised, exposed.
    bool onScreen() const;
    // The one-second clock (the station's beat) and the meter tick run
    // only while the window is on screen (tests look at them).
    bool clockRunning() const;
    const QTimer *meterTicker() const { return meterTimer; }

  signals:
    // The user asked to restart the program with the changed configuration.
    void restartRequested();

  public slots:
    void onStationChanged(ViewParts parts);
    void tickClock();
    void tickMeters();
    void onPttPressed();
    void onPttReleased();
    void onPreferences();
    void onEditConfig();
    void onConfigFileChanged(const QString &path);
    void onRestartRequested();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    void buildWidgets();
    void createActions();
    void buildMoreMenu();
    // The talkgroup keys: Ctrl+1…9 and Ctrl+Page Up / Page Down.
    void createTalkgroupKeys();
    // The window's own keys wherever the focus is in it: Space for
    // push-to-talk (unless a text field has the focus), Escape, Enter on a
    // focused button. True when the key was taken.
    bool handleWindowKey(QWidget *target, QKeyEvent *event);
    // Escape without a transmission: hides the first banner shown.
    bool dismissBanner();
    void showMoreMenu();
    // Tab visits the controls from the top of the window down.
    void updateTabOrder();
    QAction *makeAction(const QString &text, const QString &shortcut);
    // "Check my audio": the dialog, started (from the menu) or showing the
    // result of a check that ran from the control FIFO.
    void openAudioCheck(bool start);
    // More menu "Save over…" (`call` empty) and a last-heard row's save
    // control: the last over (of `call`) to an Ogg Opus file of the user's
    // choosing.
    void saveOver(const QString &call);
    QToolButton *makeIconButton(const QString &glyph, const QString &tooltip, QWidget *parent);
    void showView(ViewParts parts);
    // On screen or off: starts or stops the clocks and catches up.
    void followScreen();
    void showNotice(const NoticeView &notice);
    // The window title carries what is on the air ("TX · TG 91").
    void updateTitle(const StationView &view);
    // Tells a screen reader about the link's new state.
    void announceLink(const StationView &view);
    void updatePttButton(bool tx);
    void setUpPtt();
    void updatePttHint();
    void refreshLog();
    void showLog(bool on);
    void showConfigFolder();
    void showCertificates();
    void openDocumentation();
    void quitProgram();
    // Starts the meter tick when audio moves, stops it when everything rests
    // (and with it the station's pass beat).
    void wakeMeters();
    void stopMeters();
    bool metersAtRest() const;
    // QSY (main_window_qsy.cpp): the action and the offer bar; their state
    // follows the view.
    void createQsyControls(QWidget *central);
    void updateQsy(const StationView &view);

    Station *station = nullptr;
    PttManager *pttManager = nullptr;
    TrayIcon *tray = nullptr;
    bool quitting = false;
    ConnectionBar *connectionBar = nullptr;
    EnrollBanner *enrollBanner = nullptr;
    Sidebar *sidebar = nullptr;
    ActivityPanel *activityPanel = nullptr;
    OnAirPanel *onAirPanel = nullptr;
    Announcer *announcer = nullptr;
    QLabel *noticeBanner = nullptr;
    QLabel *errorBanner = nullptr;
    RestartBanner *restartBanner = nullptr;
    QPushButton *pttButton = nullptr;
    FittingLabel *pttHint = nullptr;
    FittingLabel *globalKeyHint = nullptr;
    QPlainTextEdit *logView = nullptr;
    QSplitter *splitter = nullptr;
    QToolButton *logButton = nullptr;
    QToolButton *prefsButton = nullptr;
    QToolButton *moreButton = nullptr;
    QMenu *moreMenu = nullptr;
    QAction *preferencesAction = nullptr;
    QAction *editConfigAction = nullptr;
    QAction *showFolderAction = nullptr;
    QAction *showCertsAction = nullptr;
    QAction *reconnectAction = nullptr;
    QAction *stationListAction = nullptr; // the stations on the reflector
    QAction *lockAction = nullptr;
    QAction *qsyAction = nullptr;
    QAction *audioCheckAction = nullptr;
    QAction *replayAction = nullptr;   // the last over again
    QAction *saveOverAction = nullptr; // the last over to a file
    QPointer<AudioCheckDialog> audioCheckDialog;
    uint32_t audioChecksSeen = 0;
    QsyOfferBar *qsyOfferBar = nullptr;
    QAction *showSidebarAction = nullptr;
    QAction *showLogAction = nullptr;
    QAction *documentationAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *quitAction = nullptr;
    QAction *moreMenuAction = nullptr;
    QAction *utcAction = nullptr;
    QTimer *meterTimer = nullptr;
    QElapsedTimer meterStepped; // since the meters' last step
    QTimer *logTimer = nullptr;
    bool shownOnScreen = false;
    ViewParts pending; // changes not shown while off screen
    QString configPath;
    QString linkAnnounced;
    QFileSystemWatcher *configWatcher = nullptr;
    QString portalTrigger;
    quint64 logGenerationSeen = 0;
    // Position of the first line shown in the log pane, in lines ever
    // logged, so a scrolled-up view can stay on the same lines.
    quint64 logFirstLine = 0;
};
