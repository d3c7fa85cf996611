// The main window's QSY controls: the action that asks the reflector to move
// the QSO on the selected talkgroup, and the bar that offers to follow a
// request the settings (or the lock) did not follow.
#include "base/clock.h"
#include "core/app.h"
#include "core/app_qsy.h"
#include "ui/banner.h"
#include "ui/main_window.h"

#include <QAction>

void MainWindow::createQsyControls(QWidget *central) {
    qsyAction = makeAction(tr("Move this QSO to a free talkgroup"), QString());
    connect(qsyAction, &QAction::triggered, this, [this] {
        if (core) app_request_qsy(core, 0);
    });
    qsyOfferBar = new QsyOfferBar(central);
    qsyOfferBar->setObjectName(QStringLiteral("qsyOffer"));
    connect(qsyOfferBar, &QsyOfferBar::goClicked, this, [this] {
        if (core) app_qsy_accept(core);
        updateQsy(core ? rlv_now_ms() : 0);
    });
    connect(qsyOfferBar, &QsyOfferBar::stayClicked, this, [this] {
        if (core) app_qsy_decline(core);
        updateQsy(core ? rlv_now_ms() : 0);
    });
}

void MainWindow::updateQsy(int64_t now) {
    const bool selected = core && core->tg.selected != 0;
    if (qsyAction->isEnabled() != selected) qsyAction->setEnabled(selected);
    const uint32_t offer = core ? app_qsy_offer(core, now) : 0;
    qsyOfferBar->setOffer(offer, offer ? core->qsy.offer_from : 0);
}
