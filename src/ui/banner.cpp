/*
 * Builds the notice bars, all of them hidden until needed. The plain message label comes from a
 * free function, while the two bars with buttons share one helper for their tone and row. Their
 * clicks leave as signals, except "Later", which just hides its bar. The restart bar's text is
 * fixed; the QSY bar writes its button texts from the offer it is given.
 */
#include "ui/banner.h"

#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/plain_text.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QLabel *makeBanner(const QString &tone, QWidget *parent) {
    auto *banner = asWritten(new QLabel(parent));
    banner->setWordWrap(true);
    setRole(banner, QStringLiteral("banner"));
    setTone(banner, tone);
    banner->setContentsMargins(scaledPx(12), scaledPx(6), scaledPx(12), scaledPx(6));
    banner->setCursor(Qt::PointingHandCursor);
    // A free function has no tr() of its own, so the text is looked up in the "MainWindow"
    // context; translations are found only under that name.
    banner->setToolTip(QCoreApplication::translate("MainWindow", "Click to dismiss"));
    banner->hide();
    return banner;
}

namespace {

// A bar with buttons: its styled background in the tone, and its row.
QHBoxLayout *makeBarRow(QWidget *bar, const QString &tone) {
    // Without this attribute a QWidget subclass does not paint a background set by a style sheet.
    bar->setAttribute(Qt::WA_StyledBackground, true);
    setRole(bar, QStringLiteral("banner"));
    setTone(bar, tone);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(scaledPx(12), scaledPx(4), scaledPx(8), scaledPx(4));
    row->setSpacing(scaledPx(8));
    return row;
}

} // namespace

RestartBanner::RestartBanner(QWidget *parent) : QWidget(parent) {
    auto *row = makeBarRow(this, QStringLiteral("ok"));

    auto *text = new QLabel(tr("Configuration changed. Restart to apply it."), this);
    text->setWordWrap(true);
    restartButton = new QPushButton(tr("Restart now"), this);
    restartButton->setObjectName(QStringLiteral("restartNow"));
    restartButton->setCursor(Qt::PointingHandCursor);
    restartButton->setToolTip(tr("Quit and start again, applying the new configuration"));
    // Tab reaches the buttons; Space stays push-to-talk and Enter presses.
    restartButton->setFocusPolicy(Qt::TabFocus);
    laterButton = new QPushButton(tr("Later"), this);
    laterButton->setObjectName(QStringLiteral("restartLater"));
    laterButton->setFlat(true);
    laterButton->setCursor(Qt::PointingHandCursor);
    laterButton->setFocusPolicy(Qt::TabFocus);

    // The stretch gives the text the spare width and keeps the buttons at the right edge.
    row->addWidget(text, 1);
    row->addWidget(restartButton);
    row->addWidget(laterButton);
    connect(restartButton, &QPushButton::clicked, this, &RestartBanner::restartClicked);
    connect(laterButton, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

QsyOfferBar::QsyOfferBar(QWidget *parent) : QWidget(parent) {
    auto *row = makeBarRow(this, QStringLiteral("warn"));
    goButton = new QPushButton(this);
    goButton->setObjectName(QStringLiteral("qsyGo"));
    stayButton = new QPushButton(this);
    stayButton->setObjectName(QStringLiteral("qsyStay"));
    stayButton->setFlat(true);
    for (QPushButton *b : {goButton, stayButton}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::TabFocus);
    }
    row->addStretch(1);
    row->addWidget(goButton);
    row->addWidget(stayButton);
    connect(goButton, &QPushButton::clicked, this, &QsyOfferBar::goClicked);
    connect(stayButton, &QPushButton::clicked, this, &QsyOfferBar::stayClicked);
    hide();
}

// Both values start at 0, so a first call with 0 and 0 returns early and the bar stays hidden as
// constructed. An offer of 91 from 262 reads "Go to TG 91" and "Stay on TG 262"; from 0 the second
// button is just "Stay". The buttons only emit signals: the bar stays up until a call with
// talkgroup 0 hides it.
void QsyOfferBar::setOffer(uint32_t tg, uint32_t from) {
    if (tg == offer_ && from == from_) return;
    offer_ = tg;
    from_ = from;
    if (tg == 0) {
        hide();
        return;
    }
    goButton->setText(tr("Go to TG %1").arg(tg));
    goButton->setToolTip(tr("Follow the QSO to TG %1").arg(tg));
    stayButton->setText(from ? tr("Stay on TG %1").arg(from) : tr("Stay"));
    show();
}
