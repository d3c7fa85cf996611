/*
 * Paints the window into a pixmap; needs a running event loop, since quit() does nothing before
 * exec().
 */
#include "ui/screenshot.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QWidget>

void takeScreenshots(const ScreenshotJob &job) {
    const QPixmap shot = job.window->grab();
    if (shot.isNull() || !shot.save(job.path))
        log_warn("screenshot: cannot write %s", job.path.toLocal8Bit().constData());
    QCoreApplication::quit();
}
