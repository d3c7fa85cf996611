#include "ui/screenshot.h"

#include "base/log.h"
#include "prefs/preferences_dialog.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTabWidget>
#include <QWidget>

namespace {

void save(const QPixmap &shot, const QString &path) {
    if (shot.isNull() || !shot.save(path))
        log_warn("screenshot: cannot write %s", path.toLocal8Bit().constData());
}

} // namespace

void takeScreenshots(const ScreenshotJob &job) {
    save(job.window->grab(), job.path);

    // RLV_SCREENSHOT_PREFS=n adds a picture of the preferences on page n.
    bool isNumber = false;
    const int page = qEnvironmentVariable("RLV_SCREENSHOT_PREFS").toInt(&isNumber, 0);
    if (isNumber) {
        auto *dialog = new PreferencesDialog(nullptr, job.configPath, job.window);
        if (auto *tabs = dialog->findChild<QTabWidget *>()) tabs->setCurrentIndex(page);
        dialog->show();
        // Twice: wrapped hints settle their height in a second layout pass.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QString path = job.path;
        path.replace(QLatin1String(".png"), QLatin1String("-prefs.png"));
        save(dialog->grab(), path);
        delete dialog;
    }
    QCoreApplication::quit();
}
