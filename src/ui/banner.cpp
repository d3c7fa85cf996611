#include "ui/banner.h"

#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QLabel *makeBanner(const QString &tone, QWidget *parent) {
    auto *banner = new QLabel(parent);
    banner->setWordWrap(true);
    setRole(banner, QStringLiteral("banner"));
    setTone(banner, tone);
    banner->setContentsMargins(scaledPx(12), scaledPx(6), scaledPx(12), scaledPx(6));
    banner->setCursor(Qt::PointingHandCursor);
    banner->setToolTip(QCoreApplication::translate("MainWindow", "Click to dismiss"));
    banner->hide();
    return banner;
}

RestartBanner::RestartBanner(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, true);
    setRole(this, QStringLiteral("banner"));
    setTone(this, QStringLiteral("ok"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(scaledPx(12), scaledPx(4), scaledPx(8), scaledPx(4));
    row->setSpacing(scaledPx(8));

    auto *text = new QLabel(tr("Configuration changed. Restart to apply it."), this);
    text->setWordWrap(true);
    restartButton = new QPushButton(tr("Restart now"), this);
    restartButton->setObjectName(QStringLiteral("restartNow"));
    restartButton->setCursor(Qt::PointingHandCursor);
    restartButton->setToolTip(tr("Quit and start again, applying the new configuration"));
    // Space belongs to push-to-talk: no button of the window takes focus.
    restartButton->setFocusPolicy(Qt::NoFocus);
    laterButton = new QPushButton(tr("Later"), this);
    laterButton->setObjectName(QStringLiteral("restartLater"));
    laterButton->setFlat(true);
    laterButton->setCursor(Qt::PointingHandCursor);
    laterButton->setFocusPolicy(Qt::NoFocus);

    row->addWidget(text, 1);
    row->addWidget(restartButton);
    row->addWidget(laterButton);
    connect(restartButton, &QPushButton::clicked, this, &RestartBanner::restartClicked);
    connect(laterButton, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}
