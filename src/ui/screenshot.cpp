#include "ui/screenshot.h"

#include "base/log.h"

#include <QPixmap>
#include <QWidget>

bool take_screenshots(QWidget *window, const QString &path) {
    const QPixmap shot = window->grab();
    const bool ok = !shot.isNull() && shot.save(path, "PNG");
    if (!ok) log_warn("screenshot: cannot write %s", path.toLocal8Bit().constData());
    return ok;
}
