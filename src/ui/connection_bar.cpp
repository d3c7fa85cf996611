/*
 * Shows the station's view as one row: link state, error, details and the connect button.
 * showView() keeps the view in `shown` and updates the parts flagged as changed. A resize or a new
 * enroll text draws the link text again from `shown`, once a view with a core has arrived.
 * fitDetails() then decides which details have room, judging by their texts and the bar's width.
 * The connect button goes back to the station, and the station count opens a dialog that later
 * views keep current.
 */
#include "ui/connection_bar.h"

#include "shell/station.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/plain_text.h"
#include "ui/station_list.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

QLabel *makeDimLabel(QWidget *parent) {
    auto *label = asWritten(new QLabel(parent));
    setRole(label, QStringLiteral("dim"));
    return label;
}

// QLabel already skips an equal text; the tooltip setter does not.
void setTipIfChanged(QWidget *w, const QString &tip) {
    // The comparison uses the converted text, since that is what the widget holds; the raw text
    // would seem changed on each update wherever the two differ.
    const QString shown = tipAsWritten(tip);
    if (w->toolTip() != shown) w->setToolTip(shown);
}

QString toneFor(LinkState state) {
    // Idle is not listed: it takes the default tone, as does any state added later without a case.
    switch (state) {
    case LinkState::Connected:
        return QStringLiteral("ok");
    case LinkState::Connecting:
    case LinkState::Reconnecting:
        return QStringLiteral("warn");
    default:
        return QStringLiteral("down");
    }
}

} // namespace

ConnectionBar::ConnectionBar(Station *station_, QWidget *parent)
    : QWidget(parent), station(station_) {
    rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(scaledPx(14), scaledPx(6), scaledPx(6), scaledPx(6));
    rowLayout->setSpacing(scaledPx(10));

    stateDot = new QLabel(this);
    setRole(stateDot, QStringLiteral("dot"));
    setTone(stateDot, QStringLiteral("down"));
    stateDot->setFixedSize(scaledPx(8), scaledPx(8));
    stateDot->setAccessibleName(tr("Link state"));

    stateLabel = asWritten(new QLabel(tr("Idle"), this));
    setRole(stateLabel, QStringLiteral("state"));

    errorLabel = makeDimLabel(this);
    errorLabel->setMinimumWidth(scaledPx(40));
    errorLabel->setObjectName(QStringLiteral("linkError"));

    serverLabel = makeDimLabel(this);
    serverLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    serverLabel->setObjectName(QStringLiteral("server"));

    receptionLabel = makeDimLabel(this);
    receptionLabel->setObjectName(QStringLiteral("reception"));

    rxLabel = makeDimLabel(this);
    rxLabel->setToolTip(tr("Received audio packets per second"));
    rxLabel->setObjectName(QStringLiteral("rxRate"));

    txLabel = makeDimLabel(this);
    txLabel->setToolTip(tr("Transmitted audio packets per second"));
    txLabel->setObjectName(QStringLiteral("txRate"));

    // The station count is a button that opens the list of them.
    nodesLabel = new QPushButton(this);
    setRole(nodesLabel, QStringLiteral("detail"));
    nodesLabel->setObjectName(QStringLiteral("nodes"));
    nodesLabel->setCursor(Qt::PointingHandCursor);
    nodesLabel->setFocusPolicy(Qt::TabFocus);
    nodesLabel->setAccessibleDescription(tr("Shows the list of them"));
    nodesLabel->hide();
    connect(nodesLabel, &QPushButton::clicked, this, &ConnectionBar::showStationList);

    locationLabel = makeDimLabel(this);
    locationLabel->setToolTip(tr("The grid square the reflector portal plots you at"));
    locationLabel->setObjectName(QStringLiteral("location"));

    connectButton = new QPushButton(tr("Connect"), this);
    connectButton->setCursor(Qt::PointingHandCursor);
    connectButton->setFocusPolicy(Qt::TabFocus);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    // Never squeezed: "Disconnect" is read whole or not at all.
    connectButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(connectButton, &QPushButton::clicked, this, &ConnectionBar::onConnectClicked);

    // The details may go (fitDetails) but never set the bar's least width.
    for (QWidget *detail : std::initializer_list<QWidget *>{serverLabel, receptionLabel, rxLabel,
                                                            txLabel, nodesLabel, locationLabel})
        detail->setMinimumWidth(1);
    // fitDetails() walks this layout. A widget added here counts as always shown unless it is also
    // named in the details list there.
    rowLayout->addWidget(stateDot);
    rowLayout->addWidget(stateLabel);
    // The only stretch in the row: the error takes the spare width and pushes what follows to the
    // right.
    rowLayout->addWidget(errorLabel, 1);
    rowLayout->addWidget(serverLabel);
    rowLayout->addWidget(receptionLabel);
    rowLayout->addWidget(rxLabel);
    rowLayout->addWidget(txLabel);
    rowLayout->addWidget(nodesLabel);
    rowLayout->addWidget(locationLabel);
    rowLayout->addWidget(connectButton);
}

void ConnectionBar::onConnectClicked() {
    if (station) station->toggleConnection();
}

// The error is elided to its label's width, so a new width needs the text set again.
void ConnectionBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fitDetails();
    if (shown.hasCore) showLinkText();
}

// isHidden() reads the label's own state; isVisible() would also be false while the window is not
// shown.
bool ConnectionBar::detailShown(const QWidget *label) const {
    return !label->isHidden();
}

// Adds up the width of what always stays, then admits the details group by group while they fit.
// Say the bar is 700 wide, the fixed part takes 300 and the gap is 10. A server text of 150 brings
// it to 460 and a reception text of 120 to 590. Two rates of 60 would need 730, so they go, and a
// location of 50 after them goes too, although it alone would fit.
void ConnectionBar::fitDetails() {
    // What always stays: margins, the dot, the state word, the error's
    // least width, the connect button and the window's buttons.
    const QMargins m = rowLayout->contentsMargins();
    const int gap = rowLayout->spacing();
    int used = m.left() + m.right();
    const QList<QWidget *> details{serverLabel, receptionLabel, rxLabel,
                                   txLabel,     nodesLabel,     locationLabel};
    for (int i = 0; i < rowLayout->count(); ++i) {
        QWidget *w = rowLayout->itemAt(i)->widget();
        if (!w || details.contains(w)) continue;
        // The error counts with its least width, not its text's, so a long error does not drive
        // the details out.
        used += (w == errorLabel ? errorLabel->minimumWidth() : w->sizeHint().width()) + gap;
    }
    // The details in the order they go as the bar narrows: last first.
    const QList<QList<QWidget *>> byValue{
        {serverLabel}, {receptionLabel}, {rxLabel, txLabel}, {nodesLabel}, {locationLabel}};
    bool dropping = false;
    for (const QList<QWidget *> &group : byValue) {
        int need = 0;
        bool empty = true;
        for (QWidget *w : group) {
            need += w->sizeHint().width() + gap;
            // The station count is a button and the other details are labels; the cast below
            // relies on a detail being one or the other.
            const auto *button = qobject_cast<const QPushButton *>(w);
            empty = empty && (button ? button->text() : static_cast<QLabel *>(w)->text()).isEmpty();
        }
        // A detail that does not fit hides the less valued ones after it too.
        const bool fits = !empty && !dropping && used + need <= width();
        if (fits) used += need;
        // A group without text is hidden but does not start the dropping, so the groups after it
        // may still show.
        if (!empty && !fits) dropping = true;
        // The two flags are equal just when the visibility has to change, so setVisible() is not
        // called for nothing.
        for (QWidget *w : group)
            if (w->isHidden() == fits) w->setVisible(fits);
    }
}

void ConnectionBar::showStationList() {
    // The dialog deletes itself when closed, so this pointer must read null afterwards for the
    // next click to build a new one.
    if (!stationListDialog) {
        stationListDialog = new StationListDialog(window());
        stationListDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    // The same arguments as showView() passes on, so a newly opened list and an updated one agree.
    stationListDialog->setStations(shown.nodes,
                                   shown.link == LinkState::Connected && shown.sessionLive);
    stationListDialog->show();
    stationListDialog->raise();
    stationListDialog->activateWindow();
    stationListDialog->filterField()->setFocus(Qt::OtherFocusReason);
}

void ConnectionBar::setCertificateText(const QString &text) {
    setTipIfChanged(stateLabel, text);
    setTipIfChanged(serverLabel, text);
}

void ConnectionBar::setEnrollText(const QString &text) {
    if (text == enrollText) return;
    enrollText = text;
    if (shown.hasCore) showLinkText();
}

// The label gets the elided text and the tooltip the whole one. The tone is set before the early
// return, because the same text may come back in another tone. Text and width are both compared:
// an unchanged text must still be elided again when the label's width has changed.
void ConnectionBar::showError(const QString &text, const QString &tone) {
    const int width = std::max(errorLabel->width(), 60);
    setTone(errorLabel, tone);
    if (text == errorShown && width == errorWidthShown) return;
    errorShown = text;
    errorWidthShown = width;
    errorLabel->setText(errorLabel->fontMetrics().elidedText(text, Qt::ElideRight, width));
    setTipIfChanged(errorLabel, text);
}

void ConnectionBar::showLinkText() {
    // The enroll text wins over the link's own error. Once connected neither is shown, even if
    // still set, and the last branch clears what was there.
    if (shown.link != LinkState::Connected && !enrollText.isEmpty()) {
        // Waiting for the sysop is no failure.
        showError(enrollText, QStringLiteral("ok"));
    } else if (shown.link != LinkState::Connected && !shown.linkText.isEmpty()) {
        showError(shown.linkText);
    } else if (!errorLabel->text().isEmpty()) {
        errorLabel->clear();
        errorLabel->setToolTip(QString());
        setTone(errorLabel, QString());
        errorShown.clear();
        // showError() uses a width of at least 60, so -1 never matches and the next error is
        // always drawn.
        errorWidthShown = -1;
    }
}

void ConnectionBar::showView(const StationView &view, ViewParts parts) {
    // A view without a core leaves the bar, and the view it holds, as they were.
    if (!view.hasCore) return;
    // Stored before anything is drawn, since showLinkText() reads the link state and error from
    // it.
    shown = view;

    // 1: state word, dot and button.
    if (parts & ViewPart::Link) {
        const QString word = linkStateWord(view.link);
        stateLabel->setText(word);
        setTone(stateDot, toneFor(view.link));
        stateDot->setAccessibleDescription(word);
        // Only Idle offers "Connect"; an attempt still under way already reads "Disconnect".
        connectButton->setText(view.link == LinkState::Idle ? tr("Connect") : tr("Disconnect"));
        // 2: the last error while not connected.
        showLinkText();
    }

    // 3: call sign and server; 6: client id and node count; 7: the grid square.
    if (parts & (ViewPart::Session | ViewPart::Link)) {
        serverLabel->setText(
            QStringLiteral("%1 · %2:%3").arg(view.callsign, view.host).arg(view.port));
        if (view.link == LinkState::Connected) {
            // English has no plural forms of its own loaded: the singular
            // is its own text.
            // The count says something to a user; the client id only to the
            // reflector's sysop: it goes into the tooltip.
            const int nodes = view.sessionLive ? (int)view.nodeCount : 0;
            // While connected but without a live session the count is 0 and takes the plural text,
            // as does any count other than 1.
            nodesLabel->setText(nodes == 1 ? tr("1 station on the reflector")
                                           : tr("%n stations on the reflector", nullptr, nodes));
            setTipIfChanged(nodesLabel,
                            tr("Stations logged in to the reflector. This client's id there: %1")
                                .arg(view.sessionLive ? view.clientId : 0u));
        } else {
            // The empty text makes fitDetails() hide the button below.
            nodesLabel->setText(QString());
        }
        if (stationListDialog)
            stationListDialog->setStations(view.nodes,
                                           view.link == LinkState::Connected && view.sessionLive);
        // A square "JO62" with the location "Berlin" reads "JO62 · Berlin". Without a square the
        // location is not shown, even when there is one.
        if (!view.gridSquare.isEmpty()) {
            QString text = view.gridSquare;
            if (!view.location.isEmpty()) text += QStringLiteral(" · ") + view.location;
            locationLabel->setText(text);
        } else {
            locationLabel->setText(tr("no location"));
        }
    }

    if (parts & ViewPart::Certificate) setCertificateText(view.certificate);

    // 4-5: packet rates and the loss tooltip.
    if (parts & ViewPart::Rates) {
        const LinkRates &st = view.rates;
        // Padded to three characters, so that 7 and 50 take as many places as 100 and the row
        // shifts less.
        rxLabel->setText(tr("RX %1/s").arg(st.rx, 3));
        txLabel->setText(tr("TX %1/s").arg(st.tx, 3));
        QString tip = tr("Received audio packets per second\nlost %1  (%2%)")
                          .arg(st.lost)
                          .arg(st.lossPct, 0, 'f', 1);
        // A single replayed packet or failed authentication is enough for the warning tone and the
        // extra tooltip line. Lost packets alone do not change this tone; showReception() judges
        // the quality.
        const bool suspicious = st.replayed != 0 || st.badAuth != 0;
        if (suspicious)
            tip += tr("\nreplayed %1  ·  auth failures %2").arg(st.replayed).arg(st.badAuth);
        setTipIfChanged(rxLabel, tip);
        setTone(rxLabel, suspicious ? QStringLiteral("warn") : QString());
        showReception(view);
    }
    // Comes last, because it measures the texts set above. A certificate change alone touches only
    // tooltips and needs no new fit.
    if (parts & (ViewPart::Session | ViewPart::Link | ViewPart::Rates)) fitDetails();
}

void ConnectionBar::showReception(const StationView &view) {
    // While logged in: how well audio arrives now, in a word and its tone,
    // the figures behind it in the tooltip.
    if (!view.sessionLive) {
        // With no text left, the fitDetails() call that ends showView() takes the label out of the
        // row.
        receptionLabel->clear();
        setTipIfChanged(receptionLabel, QString());
        return;
    }
    const ReceptionView &r = view.reception;
    QString word, tone;
    switch (r.quality) {
    case Reception::Good:
        word = tr("reception good");
        tone = QStringLiteral("ok");
        break;
    case Reception::Fair:
        word = tr("reception fair");
        tone = QStringLiteral("warn");
        break;
    case Reception::Poor:
        word = tr("reception poor");
        tone = QStringLiteral("error");
        break;
    }
    receptionLabel->setText(word);
    setTone(receptionLabel, tone);
    // The values fill the placeholders in rising order, so their order here must follow the
    // numbers in the text. The loss is printed with one decimal: 2.34 reads "2.3%".
    setTipIfChanged(receptionLabel, tr("How well audio arrives now\n"
                                       "lost %1% over the last seconds\n"
                                       "%2 came late, %3 out of order, %4 twice\n"
                                       "%5 rebuilt from the next packet, %6 made up\n"
                                       "network jitter %7 ms, played %8 ms behind")
                                        .arg(r.lossPct, 0, 'f', 1)
                                        .arg(r.late)
                                        .arg(r.reordered)
                                        .arg(r.duplicated)
                                        .arg(r.rebuilt)
                                        .arg(r.concealed)
                                        .arg(r.jitterMs)
                                        .arg(r.delayMs));
}
