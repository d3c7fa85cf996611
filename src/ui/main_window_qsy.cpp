// The main window's QSY controls: the action that asks the reflector to move
// the QSO on the selected talkgroup, and the bar that offers to follow a
// request the settings (or the lock) did not follow.
#include "shell/station.h"
#include "ui/banner.h"
#include "ui/main_window.h"

#include <QAction>

void MainWindow::createQsyControls(QWidget *central) {
    qsyAction = makeAction(tr("Move this QSO to a free talkgroup"), QString());
    qsyAction->setEnabled(false);
    connect(qsyAction, &QAction::triggered, this, [this] {
        if (station) station->requestQsy(0);
    });
    qsyOfferBar = new QsyOfferBar(central);
    qsyOfferBar->setObjectName(QStringLiteral("qsyOffer"));
    connect(qsyOfferBar, &QsyOfferBar::goClicked, this, [this] {
        if (station) station->acceptQsy();
    });
    connect(qsyOfferBar, &QsyOfferBar::stayClicked, this, [this] {
        if (station) station->declineQsy();
    });
}

void MainWindow::updateQsy(const StationView &view) {
    const bool selected = view.hasCore && view.selected != 0;
    if (qsyAction->isEnabled() != selected) qsyAction->setEnabled(selected);
    qsyOfferBar->setOffer(view.qsyOffer, view.qsyOfferFrom);
}
