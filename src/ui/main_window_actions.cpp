// MainWindow: the actions and the "More" menu, keyboard push-to-talk, the
// notice bars' clicks, the configuration file (watching, editing, the
// restart offer) and closing.
#include "base/config.h"
#include "base/log.h"
#include "prefs/audio_check_dialog.h"
#include "prefs/config_store.h"
#include "prefs/open_with_desktop.h"
#include "prefs/preferences_dialog.h"
#include "ptt/ptt_backend.h"
#include "ptt/ptt_manager.h"
#include "shell/station.h"
#include "theme/widget_props.h"
#include "ui/about_box.h"
#include "ui/banner.h"
#include "ui/main_window.h"
#include "ui/sidebar.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <cstdlib>

QAction *MainWindow::makeAction(const QString &text, const QString &shortcut) {
    auto *action = new QAction(text, this);
    if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    return action;
}

void MainWindow::createActions() {
    preferencesAction = makeAction(tr("Preferences…"), QStringLiteral("Ctrl+,"));
    connect(preferencesAction, &QAction::triggered, this, &MainWindow::onPreferences);

    editConfigAction = makeAction(tr("Edit configuration…"), QStringLiteral("Ctrl+E"));
    connect(editConfigAction, &QAction::triggered, this, &MainWindow::onEditConfig);

    showFolderAction = makeAction(tr("Show configuration folder"), QString());
    connect(showFolderAction, &QAction::triggered, this, &MainWindow::showConfigFolder);

    showCertsAction = makeAction(tr("Show certificates"), QString());
    connect(showCertsAction, &QAction::triggered, this, &MainWindow::showCertificates);

    audioCheckAction = makeAction(tr("Check my audio"), QString());
    connect(audioCheckAction, &QAction::triggered, this, [this] { openAudioCheck(true); });

    reconnectAction = makeAction(tr("Reconnect"), QStringLiteral("Ctrl+R"));
    connect(reconnectAction, &QAction::triggered, station, &Station::reconnect);

    lockAction = makeAction(tr("Lock talkgroup"), QStringLiteral("Ctrl+K"));
    connect(lockAction, &QAction::triggered, station, &Station::toggleLock);

    showSidebarAction = makeAction(tr("Show sidebar"), QStringLiteral("Ctrl+Shift+S"));
    showSidebarAction->setCheckable(true);
    showSidebarAction->setChecked(true);
    connect(showSidebarAction, &QAction::toggled, sidebar, &QWidget::setVisible);

    showLogAction = makeAction(tr("Show log"), QStringLiteral("Ctrl+L"));
    showLogAction->setCheckable(true);
    showLogAction->setChecked(false);
    connect(showLogAction, &QAction::toggled, this, &MainWindow::showLog);
    connect(logButton, &QToolButton::toggled, showLogAction, &QAction::setChecked);

    documentationAction = makeAction(tr("Documentation"), QString());
    connect(documentationAction, &QAction::triggered, this, &MainWindow::openDocumentation);

    aboutAction = makeAction(tr("About Relvane"), QString());
    connect(aboutAction, &QAction::triggered, this, [this] { showAboutBox(this); });

    quitAction = makeAction(tr("Quit"), QStringLiteral("Ctrl+Q"));
    connect(quitAction, &QAction::triggered, this, &MainWindow::quitProgram);
}

void MainWindow::buildMoreMenu() {
    moreMenu = new QMenu(this);
    moreMenu->setObjectName(QStringLiteral("moreMenu"));
    moreMenu->addAction(preferencesAction);
    moreMenu->addAction(editConfigAction);
    moreMenu->addAction(showFolderAction);
    moreMenu->addAction(showCertsAction);
    moreMenu->addSeparator();
    moreMenu->addAction(reconnectAction);
    moreMenu->addAction(lockAction);
    moreMenu->addAction(qsyAction);
    moreMenu->addAction(audioCheckAction);
    moreMenu->addSeparator();
    moreMenu->addAction(showSidebarAction);
    moreMenu->addAction(showLogAction);
    moreMenu->addSeparator();
    moreMenu->addAction(documentationAction);
    moreMenu->addAction(aboutAction);
    moreMenu->addSeparator();
    moreMenu->addAction(quitAction);
    moreButton->setMenu(moreMenu);
}

void MainWindow::openAudioCheck(bool start) {
    if (!audioCheckDialog) {
        audioCheckDialog = new AudioCheckDialog(station, this);
        audioCheckDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    audioCheckDialog->show();
    audioCheckDialog->raise();
    if (start)
        audioCheckDialog->start();
    else
        audioCheckDialog->showResult(station->audioCheck().result);
}

void MainWindow::showLog(bool on) {
    logView->setVisible(on);
    {
        const QSignalBlocker block(logButton);
        logButton->setChecked(on);
    }
    if (on) {
        logGenerationSeen = 0;
        refreshLog();
    }
}

void MainWindow::showCertificates() {
    const rlv_config *cfg = station->config();
    if (!cfg) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(cfg->pki_dir)));
}

void MainWindow::openDocumentation() {
    // The README installed with the program, else the one of the source
    // tree the program was built from.
    QString path = QStringLiteral(RLV_DOC_README);
    if (!QFileInfo::exists(path)) path = QStringLiteral(RLV_SOURCE_README);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainWindow::quitProgram() {
    quitting = true;
    QCoreApplication::quit();
}

// ---- push-to-talk ----

void MainWindow::onPttPressed() {
    station->startTransmit();
}

void MainWindow::onPttReleased() {
    station->stopTransmit();
}

void MainWindow::keyPressEvent(QKeyEvent *event) {
    if (!station->hasCore()) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Space) {
        if (event->isAutoRepeat()) {
            QMainWindow::keyPressEvent(event);
            return;
        }
        station->toggleTransmit();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        station->stopTransmit();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// ---- window events ----

bool MainWindow::event(QEvent *event) {
    if (event->type() == QEvent::WindowActivate) updatePttHint();
    return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Expose && watched == static_cast<QObject *>(windowHandle())) {
        const bool handled = QMainWindow::eventFilter(watched, event);
        followScreen();
        return handled;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == noticeBanner) {
            station->dismissNotice();
            noticeBanner->hide();
            return true;
        }
        if (watched == errorBanner) {
            errorBanner->hide();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // With a tray the window only hides (and says so once); without one,
    // or when quitting, closing ends the program in order (the event loop
    // returns and start-up's shutdown runs).
    if (tray->closeToTray(this, quitting)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// ---- the configuration file ----

void MainWindow::watchConfigFile() {
    if (configPath.isEmpty()) return;
    if (!configWatcher) {
        configWatcher = new QFileSystemWatcher(this);
        connect(configWatcher, &QFileSystemWatcher::fileChanged, this,
                &MainWindow::onConfigFileChanged);
    }
    if (!configWatcher->files().contains(configPath) && QFileInfo::exists(configPath))
        configWatcher->addPath(configPath);
}

void MainWindow::onConfigFileChanged(const QString &) {
    // An editor that saves by replacing the file drops it from the watcher:
    // watch the new one.
    watchConfigFile();
    log_info("configuration file changed on disk");
    restartBanner->show();
}

void MainWindow::onRestartRequested() {
    if (station->view().transmitting) {
        station->stopTransmit();
        log_info("unkeyed before restarting");
    }
    log_info("restarting to apply the new configuration");
    emit restartRequested();
}

void MainWindow::showConfigFolder() {
    if (configPath.isEmpty()) return;
    const QString dir = QFileInfo(configPath).absolutePath();
    openWithDesktop(
        dir, this,
        QCoreApplication::translate("ConfigFile", "No application is registered to open folders."));
}

void MainWindow::onPreferences() {
    if (configPath.isEmpty()) {
        QMessageBox::warning(this, tr("No configuration file"),
                             tr("Relvane does not know which configuration file to edit."),
                             QMessageBox::Ok);
        return;
    }
    station->passNow(); // building the dialog holds the thread up
    PreferencesDialog dialog(station, configPath, this);
    PttBackend *portal = pttManager ? pttManager->backend(QStringLiteral("portal")) : nullptr;
    if (portal) dialog.setBoundTo(portal->boundTrigger());
    // While the dialog is open it shows what the portal reports.
    QMetaObject::Connection trigger;
    if (pttManager)
        trigger = connect(pttManager, &PttManager::triggerChanged, &dialog,
                          [&dialog](const QString &backendId, const QString &human) {
                              if (backendId == QLatin1String("portal")) dialog.setBoundTo(human);
                          });
    connect(&dialog, &PreferencesDialog::restartNeeded, restartBanner, &QWidget::show);
    connect(&dialog, &PreferencesDialog::pttBindingChanged, this, [this] {
        applyPttSettings();
        updatePttHint();
    });
    // The dialog's own saves are no news from outside: what needs a restart
    // says so through restartNeeded, and a volume or device change must not
    // raise the restart bar. The file is watched again afterwards.
    if (configWatcher && !configWatcher->files().isEmpty())
        configWatcher->removePaths(configWatcher->files());
    dialog.exec();
    disconnect(trigger);
    watchConfigFile();
    updatePttHint();
}

void MainWindow::onEditConfig() {
    if (configPath.isEmpty()) {
        QMessageBox::warning(this, tr("No configuration file"),
                             tr("Relvane does not know which configuration file to edit."),
                             QMessageBox::Ok);
        return;
    }
    const QFileInfo info(configPath);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        const auto answer = QMessageBox::question(
            this, tr("Create a configuration file?"),
            tr("There is no configuration file at:\n\n%1\n\nCreate one now, filled in with this "
               "build's defaults?")
                .arg(configPath),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) return;
        QString error;
        if (!writeStarterConfig(configPath, station->config(), &error)) {
            QMessageBox::critical(this, tr("Could not create the configuration"), error);
            return;
        }
        watchConfigFile();
    }
    const QString launcher =
        QStandardPaths::findExecutable(QStringLiteral("omarchy-launch-editor"));
    if (!launcher.isEmpty() && QProcess::startDetached(launcher, {configPath})) return;
    openWithDesktop(configPath, this,
                    QCoreApplication::translate(
                        "ConfigFile", "No application is registered to open plain text files."));
}
