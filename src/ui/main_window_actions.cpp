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
#include "ui/activity_panel.h"
#include "ui/banner.h"
#include "ui/connection_bar.h"
#include "ui/main_window.h"
#include "ui/sidebar.h"
#include "ui/talkgroup_button.h"
#include "ui/tray_icon.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <cstdlib>

// Turns menu picks, shortcuts, window keys, clicks on the notice bars and changes of the
// configuration file into calls on the station, the panels and the dialogs. createActions connects
// to the widgets, so these must exist first; buildMoreMenu then needs the finished actions,
// qsyAction included, which is created elsewhere. Key events come in through eventFilter or
// keyPressEvent, and both ask handleWindowKey, whose answer decides whether the key goes any
// further. A change of the watched file shows the restart bar, and onRestartRequested ends a
// running transmission before it emits the signal. The quitting flag, set by quitProgram, is what
// closeEvent passes on when the window closes.
QAction *MainWindow::makeAction(const QString &text, const QString &shortcut) {
    auto *action = new QAction(text, this);
    if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
    action->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only while its action is attached to a widget. Adding it to the window
    // makes keys such as Ctrl+1 work although the "More" menu does not list them.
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
    replayAction = makeAction(tr("Play the last over again"), QString());
    connect(replayAction, &QAction::triggered, this, [this] { station->replayOver(QString()); });
    saveOverAction = makeAction(tr("Save over…"), QString());
    connect(saveOverAction, &QAction::triggered, this, [this] { saveOver(QString()); });
    connect(audioCheckAction, &QAction::triggered, this, [this] { openAudioCheck(true); });

    reconnectAction = makeAction(tr("Reconnect"), QStringLiteral("Ctrl+R"));
    connect(reconnectAction, &QAction::triggered, station, &Station::reconnect);

    stationListAction = makeAction(tr("Stations on the reflector…"), QString());
    connect(stationListAction, &QAction::triggered, connectionBar, &ConnectionBar::showStationList);

    lockAction = makeAction(tr("Lock talkgroup"), QStringLiteral("Ctrl+K"));
    connect(lockAction, &QAction::triggered, station, &Station::toggleLock);

    showSidebarAction = makeAction(tr("Show sidebar"), QStringLiteral("Ctrl+Shift+S"));
    showSidebarAction->setCheckable(true);
    showSidebarAction->setChecked(true);
    // Connected after the starting state is set, so the setChecked(true) above does not reach the
    // sidebar.
    connect(showSidebarAction, &QAction::toggled, sidebar, &QWidget::setVisible);

    showLogAction = makeAction(tr("Show log"), QStringLiteral("Ctrl+L"));
    showLogAction->setCheckable(true);
    showLogAction->setChecked(false);
    connect(showLogAction, &QAction::toggled, this, &MainWindow::showLog);
    // The button only sets the action, and the action's toggled signal runs showLog. So the
    // shortcut, the menu and the button share one path, and the action holds the state.
    connect(logButton, &QToolButton::toggled, showLogAction, &QAction::setChecked);

    utcAction = makeAction(tr("Times in UTC"), QString());
    utcAction->setCheckable(true);
    // Without a stored choice the times are in UTC.
    utcAction->setChecked(QSettings().value(QStringLiteral("window/utcTimes"), true).toBool());
    // Passed on by hand, because toggled is connected only below and the stored value would
    // otherwise not reach the panel at start-up.
    activityPanel->setUtc(utcAction->isChecked());
    connect(utcAction, &QAction::toggled, this, [this](bool on) {
        QSettings().setValue(QStringLiteral("window/utcTimes"), on);
        activityPanel->setUtc(on);
    });

    documentationAction = makeAction(tr("Documentation"), QString());
    connect(documentationAction, &QAction::triggered, this, &MainWindow::openDocumentation);

    aboutAction = makeAction(tr("About Relvane"), QString());
    connect(aboutAction, &QAction::triggered, this, [this] { showAboutBox(this); });

    quitAction = makeAction(tr("Quit"), QStringLiteral("Ctrl+Q"));
    connect(quitAction, &QAction::triggered, this, &MainWindow::quitProgram);

    moreMenuAction = makeAction(tr("Open the menu"), QStringLiteral("F10"));
    connect(moreMenuAction, &QAction::triggered, this, &MainWindow::showMoreMenu);
}

void MainWindow::createTalkgroupKeys() {
    // Ctrl+1…9 pick a talkgroup by its place in the sidebar, Ctrl+Page Up
    // and Page Down step through the list.
    for (int place = 1; place <= 9; ++place) {
        QAction *a = makeAction(tr("Switch to talkgroup number %1 of the list").arg(place),
                                QStringLiteral("Ctrl+%1").arg(place));
        connect(a, &QAction::triggered, this, [this, place] {
            // The list is read at each key press, so a number follows the sidebar's present order
            // and not the one at start-up.
            const QList<TalkgroupButton *> &buttons = sidebar->talkgroupButtons();
            // Places count from 1, the list from 0. With four buttons Ctrl+4 takes buttons[3], and
            // Ctrl+5 does nothing.
            if (place <= buttons.size()) station->select(buttons[place - 1]->tg());
        });
    }
    for (int step : {-1, 1}) {
        QAction *a =
            makeAction(step < 0 ? tr("Previous talkgroup") : tr("Next talkgroup"),
                       step < 0 ? QStringLiteral("Ctrl+PgUp") : QStringLiteral("Ctrl+PgDown"));
        connect(a, &QAction::triggered, this, [this, step] {
            // A result of 0 stands for no talkgroup to go to, and the selection stays as it is.
            if (const uint32_t tg = sidebar->talkgroupAfter(step)) station->select(tg);
        });
    }
}

void MainWindow::showMoreMenu() {
    // F10 and the Menu key may arrive while the menu is already open; it is not opened a second
    // time.
    if (!moreMenu->isVisible()) moreButton->showMenu();
}

void MainWindow::buildMoreMenu() {
    // The menu holds the same QAction objects as the window, so a change of their text, check mark
    // or enabled state shows here without further work.
    moreMenu = new QMenu(this);
    moreMenu->setObjectName(QStringLiteral("moreMenu"));
    moreMenu->addAction(preferencesAction);
    moreMenu->addAction(editConfigAction);
    moreMenu->addAction(showFolderAction);
    moreMenu->addAction(showCertsAction);
    moreMenu->addSeparator();
    moreMenu->addAction(reconnectAction);
    moreMenu->addAction(stationListAction);
    moreMenu->addAction(lockAction);
    moreMenu->addAction(qsyAction);
    moreMenu->addAction(audioCheckAction);
    moreMenu->addAction(replayAction);
    moreMenu->addAction(saveOverAction);
    moreMenu->addSeparator();
    moreMenu->addAction(showSidebarAction);
    moreMenu->addAction(showLogAction);
    moreMenu->addAction(utcAction);
    moreMenu->addSeparator();
    moreMenu->addAction(documentationAction);
    moreMenu->addAction(aboutAction);
    moreMenu->addSeparator();
    moreMenu->addAction(quitAction);
    // setMenu does not take ownership; the menu stays a child of the window.
    moreButton->setMenu(moreMenu);
}

void MainWindow::openAudioCheck(bool start) {
    // The dialog deletes itself on closing and the QPointer then becomes null, so the next call
    // builds a new one. While it is open, the same dialog is brought to the front and used again.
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
    if (on) {
        // The log takes at most a third: the talkgroups stay in sight.
        const QList<int> sizes = splitter->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // For example, sizes of 400 and 500 make 900 in total; 500 is more than 300, so the split
        // becomes 600 and 300. A log already at a third or less keeps its size, and a total of 0,
        // from a splitter not laid out yet, is left alone.
        if (total > 0 && sizes.value(1) > total / 3)
            splitter->setSizes({total - total / 3, total / 3});
    }
    {
        // The button's toggled signal leads back to the action that called this method. With it
        // blocked, the button follows a change made by menu or shortcut without sending one of its
        // own.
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
    // pki_dir is a plain char string in the system's encoding, so it is converted before the file
    // URL is built.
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
    // Must be set before quit(), which may close the window on its way: closeEvent hands the flag
    // to closeToTray, which chooses between hiding and closing.
    quitting = true;
    QCoreApplication::quit();
}

// ---- push-to-talk ----

void MainWindow::onPttPressed() {
    // Press and release arrive as two separate calls, so the transmission lasts as long as the key
    // or button is held. Space in handleWindowKey toggles instead.
    station->startTransmit();
}

void MainWindow::onPttReleased() {
    station->stopTransmit();
}

namespace {

// A widget that types text: Space is its own there.
bool takesText(const QWidget *w) {
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    // A combo box with a fixed list takes no text, so Space stays push-to-talk there. The same
    // goes for read-only text areas below.
    if (auto *combo = qobject_cast<const QComboBox *>(w)) return combo->isEditable();
    if (auto *edit = qobject_cast<const QPlainTextEdit *>(w)) return !edit->isReadOnly();
    if (auto *edit = qobject_cast<const QTextEdit *>(w)) return !edit->isReadOnly();
    return false;
}

} // namespace

// The target is the widget the key was sent to, or the window itself when called from
// keyPressEvent. Returning true stops the event in eventFilter, so the control does not see it;
// returning false lets it take its normal way.
bool MainWindow::handleWindowKey(QWidget *target, QKeyEvent *event) {
    const int key = event->key();
    const bool press = event->type() == QEvent::KeyPress;
    if (key == Qt::Key_Space) {
        // Push-to-talk wherever the focus is, but for a text field; a
        // focused button is pressed with Enter instead.
        if (!station->hasCore() || takesText(target)) return false;
        // Holding Space sends a press, many repeats and a release, but only the first press
        // toggles. The repeats and the release are still taken below, or a focused button would
        // react to them.
        if (press && !event->isAutoRepeat()) station->toggleTransmit();
        event->accept();
        return true;
    }
    // From here on only presses count; releases of the other keys go on to the control.
    if (!press) return false;
    if (key == Qt::Key_Escape) {
        // Stopping the transmission comes before the banners. With a notice shown while
        // transmitting, the first Escape stops the transmission and the second hides the notice.
        if (station->hasCore() && station->view().transmitting) {
            station->stopTransmit();
            event->accept();
            return true;
        }
        return dismissBanner();
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter on a focused bar does what a click does in eventFilter. Only the notice is
        // reported to the station; the error bar is just hidden.
        if (target == noticeBanner || target == errorBanner) {
            if (target == noticeBanner) station->dismissNotice();
            target->hide();
            return true;
        }
        // Tested before the general button case: a QToolButton is also a QAbstractButton and would
        // be clicked there instead of opening its menu.
        if (auto *tool = qobject_cast<QToolButton *>(target); tool && tool->menu()) {
            tool->showMenu();
            return true;
        }
        // click() does nothing on a disabled button, but the key still counts as taken.
        if (auto *button = qobject_cast<QAbstractButton *>(target)) {
            button->click();
            return true;
        }
        return false;
    }
    // Shift must be the only modifier with F10; plain F10 is the shortcut of moreMenuAction.
    if (key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        if (qobject_cast<TalkgroupButton *>(target)) {
            // A talkgroup button opens its own menu (mute, QSY).
            const QPoint at = target->rect().center();
            // The key is taken here, so the button gets a context menu event made by hand, placed
            // at its centre. sendEvent delivers it before returning, which lets the event live on
            // the stack.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
            QCoreApplication::sendEvent(target, &menu);
        } else {
            showMoreMenu();
        }
        return true;
    }
    return false;
}

bool MainWindow::dismissBanner() {
    // isHidden() asks about the bar itself and not its parents, so the answer does not depend on
    // whether the window is visible. One call hides one bar at most.
    if (!noticeBanner->isHidden()) {
        station->dismissNotice();
        noticeBanner->hide();
    } else if (!errorBanner->isHidden()) {
        errorBanner->hide();
    } else if (!restartBanner->isHidden()) {
        restartBanner->hide();
    } else {
        // With no bar to hide, Escape is not taken and goes on to the focused control.
        return false;
    }
    return true;
}

void MainWindow::keyPressEvent(QKeyEvent *event) {
    if (!handleWindowKey(this, event)) QMainWindow::keyPressEvent(event);
}

void MainWindow::contextMenuEvent(QContextMenuEvent *event) {
    // The Menu key where nothing has a menu of its own.
    if (event->reason() == QContextMenuEvent::Keyboard)
        showMoreMenu();
    else
        QMainWindow::contextMenuEvent(event);
}

// ---- window events ----

bool MainWindow::event(QEvent *event) {
    if (event->type() == QEvent::WindowActivate) updatePttHint();
    return QMainWindow::event(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        // The window's keys, seen before the focused control takes them.
        if (!watched->isWidgetType()) return false;
        auto *target = static_cast<QWidget *>(watched);
        // Dialogs and open menus are windows of their own. Their keys are left alone, so Space in
        // the preferences does not start a transmission.
        if (target->window() != this) return false;
        return handleWindowKey(target, static_cast<QKeyEvent *>(event));
    }
    // Expose events go to the QWindow behind the widget, hence the comparison with windowHandle().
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
    // Calling this again is harmless: a path already watched is not added twice, and a missing
    // file is skipped until a later call finds it.
    if (!configWatcher->files().contains(configPath) && QFileInfo::exists(configPath))
        configWatcher->addPath(configPath);
}

void MainWindow::onConfigFileChanged(const QString &) {
    // An editor that saves by replacing the file drops it from the watcher:
    // watch the new one.
    watchConfigFile();
    log_info("configuration file changed on disk");
    // The file's content is not compared, so saving it unchanged offers a restart as well.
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
    // The folder is worked out from the path alone, so this works even when the file itself does
    // not exist yet.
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
    // Null without a push-to-talk manager; the dialog then gets no trigger from here.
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
    // exec() runs its own event loop, so the signals connected above arrive while the dialog is
    // open. What follows waits until it closes.
    dialog.exec();
    // Without a push-to-talk manager this connection was never made, and disconnecting an empty
    // one does nothing.
    disconnect(trigger);
    // Only changes made from now on raise the restart bar through the watcher.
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
    // Only a readable regular file goes straight to the editor; everything else leads to the offer
    // of a starter file.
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
        // Needed because watchConfigFile skips a path without a file, so the one just written was
        // not being watched.
        watchConfigFile();
    }
    const QString launcher =
        QStandardPaths::findExecutable(QStringLiteral("omarchy-launch-editor"));
    // The path is passed as a list entry, so spaces in it do not split it. If the launcher cannot
    // be started, the desktop's own choice of application is used below.
    if (!launcher.isEmpty() && QProcess::startDetached(launcher, {configPath})) return;
    openWithDesktop(configPath, this,
                    QCoreApplication::translate(
                        "ConfigFile", "No application is registered to open plain text files."));
}

void MainWindow::saveOver(const QString &call) {
    // The suggested name also tells whether an over is kept: an empty name means there is nothing
    // to save, and the file dialog is not opened.
    const QString name = station->overFileName(call);
    if (name.isEmpty()) {
        QMessageBox::information(
            this, tr("Save over"),
            call.isEmpty()
                ? tr("No over is kept: overs heard in the last 15 minutes can be saved.")
                : tr("No over of %1 is kept: overs heard in the last 15 minutes can be saved.")
                      .arg(call));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save over"), QDir::home().filePath(name), tr("Ogg Opus audio (*.opus)"));
    // An empty path means the user cancelled the dialog.
    if (path.isEmpty()) return;
    QString result;
    // The file dialog may stay open for a long time after the check above, so the outcome of the
    // save itself decides, and its text is shown on failure.
    if (!station->saveOver(call, path, &result))
        QMessageBox::warning(this, tr("Save over"),
                             tr("The over could not be saved: %1").arg(result));
}
