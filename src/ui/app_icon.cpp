#include "ui/app_icon.h"

#include "theme/omarchy_theme.h"

#include <QPainter>
#include <QPixmap>

namespace {

QIcon iconOfSizes(std::initializer_list<int> sizes) {
    QIcon icon;
    for (int size : sizes)
        icon.addFile(QStringLiteral(":/icons/app-%1.png").arg(size), QSize(size, size),
                     QIcon::Normal, QIcon::Off);
    return icon;
}

} // namespace

QIcon appWindowIcon() {
    return iconOfSizes({16, 22, 24, 32, 48, 64, 128, 256, 512, 1024});
}

QIcon makeAppIcon(bool connected, bool transmitting) {
    const QIcon base = iconOfSizes({22, 24, 32, 48, 64});
    QPixmap pixmap = base.pixmap(64, 64);
    if (pixmap.isNull()) return base;

    const ThemeRecord &theme = OmarchyTheme::instance()->record();
    const QColor dot = transmitting ? theme.red : (connected ? theme.green : theme.darkForeground);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.background);
    p.drawEllipse(QRectF(30.84, 30.84, 34.16, 34.16));
    p.setBrush(dot);
    p.drawEllipse(QRectF(33.84, 33.84, 28.16, 28.16));
    p.end();
    return QIcon(pixmap);
}
