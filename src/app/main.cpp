// Relvane: process entry point. Start-up and shutdown run in a fixed order;
// see the numbered comments.
#include "app/enroll_cli.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/runlock.h"
#include "base/startup_env.h"
#include "base/text.h"
#include "base/version.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "core/app_qsy.h"
#include "core/app_tx.h"
#include "core/ctl_fifo.h"
#include "prefs/prefs_page_audio.h"
#include "prefs/prefs_page_talkgroups.h"
#include "shell/core_loop.h"
#include "shell/gui_log.h"
#include "shell/signal_pipe.h"
#include "shell/station.h"
#include "shell/translations.h"
#include "shell/user_settings.h"
#include "theme/omarchy_theme.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/screenshot.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

namespace {

const char *const kVersion = RLV_VERSION;

// A modal box blocks until somebody clicks it. On a display nobody can see
// (the offscreen and minimal platforms) it would block forever, so there the
// log line stands alone.
void showCritical(const QString &title, const QString &text) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
}

QString holderText(const rlv_runlock_holder &holder) {
    const QString desc =
        QCoreApplication::translate("RunLock", runlock_kind_description(holder.kind));
    if (holder.pid > 0)
        return QCoreApplication::translate("RunLock", "%1 (process %2)").arg(desc).arg(holder.pid);
    return desc;
}

int runWindowOnly(QApplication &app, const QString &configPath) {
    log_warn("RLV_WINDOW_ONLY set — the reflector core will not be started");
    MainWindow window(nullptr);
    window.setConfigPath(configPath);
    window.watchConfigFile();
    window.show();
    const QByteArray shot = qgetenv("RLV_SCREENSHOT");
    if (!shot.isEmpty())
        QTimer::singleShot(600, &app, [&window, shot, configPath]() {
            takeScreenshots({&window, QString::fromLocal8Bit(shot), configPath});
        });
    const int status = app.exec();
    log_remove_sink();
    return status;
}

// The command line. Built twice: once before any application object exists
// (help, version and enrolment need no display), once for the window.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption config{QStringList{QStringLiteral("c"), QStringLiteral("config")},
                              QCoreApplication::translate("main", "Configuration file to use."),
                              QCoreApplication::translate("main", "file")};
    QCommandLineOption enroll{
        QStringLiteral("enroll"),
        QCoreApplication::translate("main",
                                    "Request the station's certificate from the reflector and "
                                    "store it; runs in a terminal, no window.")};
    QCommandLineOption wait{
        QStringLiteral("wait"),
        QCoreApplication::translate("main", "With --enroll: ask again every 60 s until the "
                                            "certificate arrives (Ctrl-C stops).")};
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();

    CommandLine() {
        parser.setApplicationDescription(
            QCoreApplication::translate("main", "SvxLink reflector client for Omarchy"));
        parser.addOption(config);
        parser.addOption(enroll);
        parser.addOption(wait);
        parser.addPositionalArgument(
            QStringLiteral("url"),
            QCoreApplication::translate("main", "A relvane:// URL to act on."),
            QStringLiteral("[url]"));
    }
};

void setIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Relvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Relvane"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
}

// Help, version and --enroll run with a core application only: no display,
// no sound. Returns -1 when the window is wanted.
int runWithoutWindow(int argc, char **argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    CommandLine early;
    const bool clean = early.parser.parse(args);
    if (!early.parser.isSet(early.enroll)) {
        // Options this parser does not know may be Qt's own (-platform and
        // the like), which only the window's application takes out.
        if (!clean) return -1;
        if (!early.parser.isSet(early.help) && !early.parser.isSet(early.version)) return -1;
    }
    QCoreApplication app(argc, argv);
    setIdentity();
    installTranslations();
    CommandLine cli;
    cli.parser.process(app); // help and version end the process here
    if (cli.parser.isSet(cli.wait) && !cli.parser.isSet(cli.enroll)) {
        fprintf(stderr, "relvane: --wait goes with --enroll\n");
        return 1;
    }
    QByteArray configArg;
    if (cli.parser.isSet(cli.config)) configArg = cli.parser.value(cli.config).toLocal8Bit();
    return runEnrollCli(cli.parser.isSet(cli.config) ? configArg.constData() : nullptr,
                        cli.parser.isSet(cli.wait));
}

// The shutdown after the event loop, step by step: each step runs once, so
// that an exit() from inside one of them (Xlib and Qt's xcb platform call
// exit() when the display goes away, even while this runs) finishes the
// rest from the exit hook instead of leaving it to the static destructors.
struct Shutdown {
    Station *station = nullptr;
    MainWindow *window = nullptr;
    rlv_app *core = nullptr;
    rlv_config *cfg = nullptr;
    pthread_t mainThread{};
    std::atomic<bool> signalled{false}; // a termination signal asked for the end
    std::atomic<int> next{0};           // the first step not begun

    bool begin(int step) {
        int expected = step;
        return next.compare_exchange_strong(expected, step + 1);
    }
    // `fromExit`: run by the exit hook, which may be on another thread than
    // the window's; then only what the core's thread no longer touches and
    // what other programs see (status file, FIFO node, run lock) is done.
    void run(bool fromExit) {
        // 1: the core's thread ends first: nothing runs the core behind what
        // follows (nor behind the static destructors).
        if (begin(0)) station->stopThread();
        if (begin(1) && cfg->status_file[0]) unlink(cfg->status_file);
        const bool onMain = pthread_equal(pthread_self(), mainThread);
        if (fromExit && !onMain) {
            // Another thread holds the window's: the core stays as it is.
            ctl_close(core);
            runlock_release();
            return;
        }
        // 2: end a transmission (the global key lets go of the core first;
        // with the display gone the window is left alone).
        if (begin(2) && !fromExit) window->shutdownPtt();
        if (begin(3) && core->transmitting.load()) app_tx_stop(core, "shutting down");
        // 3: close the control FIFO (its node goes only if this process made it).
        if (begin(4)) ctl_close(core);
        // 4: close the link ("quit"), join its thread, free it.
        if (begin(5)) app_link_free(core);
        // 5: audio input, then output and the audio context.
        if (begin(6)) {
            audio_close_input(core);
            audio_close_output(core);
        }
        if (begin(7)) station->shutdown();
        if (begin(8)) app_free(core);
        if (begin(9)) runlock_release();
    }
};

Shutdown *g_shutdown = nullptr;

// exit() while the program runs: the display or the session went away under
// it. The shutdown is finished in order and the process ends here, before
// any static destructor runs with parts of the program still in use.
void exitInOrder() {
    Shutdown *s = g_shutdown;
    if (!s) return;
    // The core's own thread cannot wait for itself to end: the files other
    // programs look at are put right and the process ends at once.
    if (s->station->onCoreThread()) {
        if (s->cfg->status_file[0]) unlink(s->cfg->status_file);
        runlock_release();
        _exit(1);
    }
    log_warn("the display went away — shutting down");
    s->run(true);
    log_remove_sink();
    _exit(s->signalled.load() ? 0 : 1);
}

} // namespace

int main(int argc, char **argv) {
    // 1-3: locale, numeric guard, SIGPIPE.
    setlocale(LC_ALL, "");
    lc_numeric_guard("startup");
    signal(SIGPIPE, SIG_IGN);

    // The command line first: what needs no window runs without one.
    if (int status = runWithoutWindow(argc, argv); status >= 0) return status;

    // 4-5: the application and its identity.
    QApplication app(argc, argv);
    setIdentity();
    QGuiApplication::setDesktopFileName(QStringLiteral("Relvane"));
    // The desktop's language, before the first text is made.
    installTranslations();

    // 6: the theme, before any window exists.
    OmarchyTheme::instance()->apply();

    // 7: window icon.
    const QIcon icon = appWindowIcon();
    if (!icon.isNull()) QApplication::setWindowIcon(icon);

    // 8: constructing the application may have set the numeric locale.
    lc_numeric_guard("QApplication construction");

    // 9: command line (help and version were handled before; this parse
    // reports what the first one left to it).
    CommandLine cli;
    QCommandLineParser &parser = cli.parser;
    const QCommandLineOption &configOption = cli.config;
    parser.process(app);
    if (parser.isSet(cli.wait)) {
        fprintf(stderr, "relvane: --wait goes with --enroll\n");
        return 1;
    }

    // 10: the window's log sink.
    log_install_sink(gui_log_sink, nullptr);

    // 11-12: configuration.
    static rlv_config cfg;
    config_defaults(&cfg);
    char configPath[512];
    QByteArray cliPath;
    if (parser.isSet(configOption)) cliPath = parser.value(configOption).toLocal8Bit();
    config_find_path(parser.isSet(configOption) ? cliPath.constData() : nullptr, configPath,
                     sizeof configPath);
    const bool haveConfig = config_load(&cfg, configPath) == 0;

    // 13-15: log threshold and file, greeting. The state directory holds the
    // lock, the log and the control pipe: it must be ours alone.
    log_apply_level_word(cfg.log_level);
    char stateDir[512], why[700];
    config_state_dir(stateDir, sizeof stateDir);
    if (private_dir_check(stateDir, why, sizeof why) != 0) {
        log_err("refusing to run: the state directory %s", why);
        showCritical(QCoreApplication::translate("main", "Relvane cannot start"),
                     QCoreApplication::translate("main",
                                                 "The state directory is not safe to use: %1.\n\n"
                                                 "It must be a directory of your own that no "
                                                 "other user can write to.")
                         .arg(QString::fromLocal8Bit(why)));
        log_remove_sink();
        return 1;
    }
    log_open_file(cfg.log_file);
    log_info("Relvane-Omarchy %s starting (Qt %s)", kVersion, qVersion());
    if (!haveConfig) log_warn("no configuration at %s — run 'relvane --enroll' first", configPath);
    const QString configPathText = QString::fromLocal8Bit(configPath);

    // The per-user settings file, before anything reads it.
    userSettingsUsable();

    // 16: window-only mode.
    if (getenv("RLV_WINDOW_ONLY")) return runWindowOnly(app, configPathText);

    // 17: the run lock.
    rlv_runlock_holder holder;
    const int lock = runlock_acquire(cfg.lock_file, &holder);
    if (lock == 1) {
        const QString who = holderText(holder);
        log_err("the reflector connection is already held by %s", who.toUtf8().constData());
        showCritical(QCoreApplication::translate("main", "Relvane is already running"),
                     QCoreApplication::translate(
                         "main",
                         "The reflector connection is already held by %1.\n\nOnly one client "
                         "may use your certificate and node id at a time. Quit that one first.")
                         .arg(who));
        log_remove_sink();
        return 1;
    }
    if (lock != 0) {
        log_err("could not create the run lock at %s", cfg.lock_file);
        showCritical(QCoreApplication::translate("main", "Relvane cannot start"),
                     QCoreApplication::translate("main",
                                                 "The run lock at %1 could not be created.\n\n"
                                                 "Check that the directory exists and is writable.")
                         .arg(QString::fromLocal8Bit(cfg.lock_file)));
        log_remove_sink();
        return 1;
    }

    // 18: the core.
    rlv_app *core = app_new(&cfg);
    if (!core) {
        log_err("app_new() failed");
        runlock_release();
        log_remove_sink();
        return 1;
    }
    copy_text(core->owner_kind, sizeof core->owner_kind, "gui-omarchy");
    core->start_ms = rlv_now_ms();
    // What a QSY request from the reflector does: a per-user choice kept
    // with the push-to-talk mode, not in the shared configuration file.
    app_set_qsy_mode(core, storedQsyMode());
    app_set_noise_suppression(core, storedNoiseSuppression());

    // 19-21: the station (which runs the core loop), the window and the
    // restart flow.
    auto *station = new Station(core);
    CoreLoop *loop = station->loop();
    QObject::connect(station, &Station::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    auto *window = new MainWindow(station);
    window->setConfigPath(configPathText);
    window->watchConfigFile();
    window->show();
    bool relaunch = false;
    QObject::connect(window, &MainWindow::restartRequested, &app, [&relaunch]() {
        relaunch = true;
        QCoreApplication::quit();
    });
    const QStringList relaunchArgs = QCoreApplication::arguments().mid(1);
    const QString executable = QCoreApplication::applicationFilePath();

    // 22: signals.
    static Shutdown ending;
    ending.station = station;
    ending.window = window;
    ending.core = core;
    ending.cfg = &cfg;
    ending.mainThread = pthread_self();
    auto *sigpipe = new SignalPipe(&app);
    if (sigpipe->install())
        QObject::connect(sigpipe, &SignalPipe::caught, &app, [] {
            ending.signalled = true;
            QCoreApplication::quit();
        });

    // 23: put the window on screen before the slower steps.
    QCoreApplication::processEvents();

    // 24: the sound system. The server is asked for, not waited for: both
    // sides open in the pass that finds it answering, and a server that
    // hangs holds neither the start nor the window.
    app_audio_start(core);

    // 25: the control FIFO.
    ctl_open(core, cfg.ctl_fifo);

    // 26: start connecting to the reflector.
    app_link_connect(core);

    // 27-28: status file and the first pass; then the core's passes move to
    // a thread of their own, where nothing the window does holds them up.
    core->stats_ms = rlv_now_ms();
    app_write_status(core);
    loop->serviceOnce();
    station->runOnOwnThread();

    // 29. From here an exit() anywhere (the display lost) ends the process
    // through exitInOrder; the hook is registered after every static the
    // program has made so far, so it runs before their destructors.
    g_shutdown = &ending;
    static const bool hooked = atexit(exitInOrder) == 0;
    (void)hooked;
    const int status = app.exec();

    // Shutdown, in order (Shutdown::run).
    ending.run(false);
    if (relaunch) {
        log_info("relaunching %s", executable.toLocal8Bit().constData());
        if (!QProcess::startDetached(executable, relaunchArgs, QString()))
            log_err("could not relaunch %s — start Relvane again by hand",
                    executable.toLocal8Bit().constData());
    }
    log_remove_sink();
    delete window;
    delete station;
    // Past this point exit() is the normal end of main.
    g_shutdown = nullptr;
    return status;
}
