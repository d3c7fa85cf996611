/*
 * Offers a local path first to Qt's desktop services and then to a detached xdg-open, stopping at
 * the first that accepts it, and reports a failure only when both refuse.
 */
#include "prefs/open_with_desktop.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

void openWithDesktop(const QString &path, QWidget *parent, const QString &message) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {path})) return;
    log_warn("could not open %s with any desktop handler", QFile::encodeName(path).constData());
    if (!parent) return;
    QMessageBox box(QMessageBox::Warning,
                    QCoreApplication::translate("ConfigFile", "Could not open the editor"), message,
                    QMessageBox::Ok, parent);
    box.setInformativeText(
        QCoreApplication::translate("ConfigFile", "Open this path manually:\n\n%1").arg(path));
    // Lets the user select the path with the mouse and copy it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}
