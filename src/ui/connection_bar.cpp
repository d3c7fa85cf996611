#include "ui/connection_bar.h"

#include "base/config.h"
#include "core/app.h"
#include "link/link.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

QLabel *makeDimLabel(QWidget *parent) {
    auto *label = new QLabel(parent);
    setRole(label, QStringLiteral("dim"));
    return label;
}

// QLabel already skips an equal text; the tooltip setter does not.
void setTipIfChanged(QWidget *w, const QString &tip) {
    if (w->toolTip() != tip) w->setToolTip(tip);
}

struct StateLook {
    const char *word;
    const char *tone;
};

StateLook lookFor(uint32_t state) {
    switch (state) {
    case LINK_IDLE:
        return {QT_TRANSLATE_NOOP("ConnectionBar", "idle"), "down"};
    case LINK_CONNECTING:
        return {QT_TRANSLATE_NOOP("ConnectionBar", "connecting"), "warn"};
    case LINK_CONNECTED:
        return {QT_TRANSLATE_NOOP("ConnectionBar", "connected"), "ok"};
    case LINK_WAITING:
        return {QT_TRANSLATE_NOOP("ConnectionBar", "reconnecting"), "warn"};
    default:
        return {"?", "down"};
    }
}

} // namespace

ConnectionBar::ConnectionBar(rlv_app *core_, QWidget *parent) : QWidget(parent), core(core_) {
    rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(scaledPx(14), scaledPx(6), scaledPx(6), scaledPx(6));
    rowLayout->setSpacing(scaledPx(10));

    stateDot = new QLabel(this);
    setRole(stateDot, QStringLiteral("dot"));
    setTone(stateDot, QStringLiteral("down"));
    stateDot->setFixedSize(scaledPx(8), scaledPx(8));
    stateDot->setAccessibleName(tr("Link state"));

    stateLabel = new QLabel(tr("Idle"), this);
    setRole(stateLabel, QStringLiteral("state"));

    errorLabel = makeDimLabel(this);
    errorLabel->setMinimumWidth(scaledPx(40));
    errorLabel->setObjectName(QStringLiteral("linkError"));

    serverLabel = makeDimLabel(this);
    serverLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    serverLabel->setObjectName(QStringLiteral("server"));

    rxLabel = makeDimLabel(this);
    rxLabel->setToolTip(tr("Received audio packets per second"));
    rxLabel->setObjectName(QStringLiteral("rxRate"));

    txLabel = makeDimLabel(this);
    txLabel->setToolTip(tr("Transmitted audio packets per second"));
    txLabel->setObjectName(QStringLiteral("txRate"));

    nodesLabel = makeDimLabel(this);
    nodesLabel->setObjectName(QStringLiteral("nodes"));

    locationLabel = makeDimLabel(this);
    locationLabel->setToolTip(tr("The grid square the reflector portal plots you at"));
    locationLabel->setObjectName(QStringLiteral("location"));

    connectButton = new QPushButton(tr("Connect"), this);
    connectButton->setCursor(Qt::PointingHandCursor);
    connectButton->setFocusPolicy(Qt::NoFocus);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    connect(connectButton, &QPushButton::clicked, this, &ConnectionBar::onConnectClicked);

    rowLayout->addWidget(stateDot);
    rowLayout->addWidget(stateLabel);
    rowLayout->addWidget(errorLabel, 1);
    rowLayout->addWidget(serverLabel);
    rowLayout->addWidget(rxLabel);
    rowLayout->addWidget(txLabel);
    rowLayout->addWidget(nodesLabel);
    rowLayout->addWidget(locationLabel);
    rowLayout->addWidget(connectButton);
}

void ConnectionBar::onConnectClicked() {
    if (!core || !core->link) return;
    rlv_link *link = core->link;
    if (link_state(link) != LINK_IDLE)
        link_close(link, "disconnected by you");
    else
        link_reconnect_now(link); // from idle: a fresh attempt, retries counted anew
    app_changed(core);
    refresh();
}

void ConnectionBar::setCertificateText(const QString &text) {
    setTipIfChanged(stateLabel, text);
    setTipIfChanged(serverLabel, text);
}

void ConnectionBar::setEnrollText(const QString &text) {
    if (text == enrollText) return;
    enrollText = text;
    refresh();
}

void ConnectionBar::showError(const QString &text, const QString &tone) {
    const int width = std::max(errorLabel->width(), 60);
    setTone(errorLabel, tone);
    if (text == errorShown && width == errorWidthShown) return;
    errorShown = text;
    errorWidthShown = width;
    errorLabel->setText(errorLabel->fontMetrics().elidedText(text, Qt::ElideRight, width));
    setTipIfChanged(errorLabel, text);
}

void ConnectionBar::refresh() {
    if (!core || !core->link) return;
    const rlv_link *link = core->link;
    const rlv_config *cfg = core->cfg;
    const uint32_t state = (uint32_t)link_state(link);

    // 1: state word, dot and button.
    if (!stateShownValid || state != stateShown) {
        stateShownValid = true;
        stateShown = state;
        const StateLook look = lookFor(state);
        QString word = tr(look.word);
        if (!word.isEmpty()) word[0] = word[0].toUpper();
        stateLabel->setText(word);
        setTone(stateDot, QLatin1String(look.tone));
        stateDot->setAccessibleDescription(word);
        connectButton->setText(state == LINK_IDLE ? tr("Connect") : tr("Disconnect"));
    }

    // 2: the last error while not connected.
    const char *stateText = link_state_text(link);
    if (state != LINK_CONNECTED && !enrollText.isEmpty()) {
        // Waiting for the sysop is no failure.
        showError(enrollText, QStringLiteral("ok"));
    } else if (state != LINK_CONNECTED && stateText && stateText[0]) {
        showError(QString::fromUtf8(stateText));
    } else if (!errorLabel->text().isEmpty()) {
        errorLabel->clear();
        errorLabel->setToolTip(QString());
        setTone(errorLabel, QString());
        errorShown.clear();
        errorWidthShown = -1;
    }

    // 3: call sign and server.
    rlv_link_session session{};
    const bool live = link_session_info(link, &session) != 0;
    const QString host = QString::fromUtf8(live ? session.host : cfg->reflector);
    const int port = live ? (int)session.port : (int)cfg->port;
    serverLabel->setText(
        QStringLiteral("%1 · %2:%3").arg(QString::fromUtf8(cfg->callsign), host).arg(port));

    // 4-5: packet rates and the loss tooltip.
    const rlv_link_stats &st = *link_stats(link);
    rxLabel->setText(tr("RX %1/s").arg(st.rx_rate, 3));
    txLabel->setText(tr("TX %1/s").arg(st.tx_rate, 3));
    const bool suspicious = st.replayed != 0 || st.bad_auth != 0;
    const QString loss = QString::number(st.loss_pct, 'f', 1);
    const QString tip =
        suspicious ? tr("Received audio packets per second\nlost %1  (%2%)\nreplayed %3  ·  auth "
                        "failures %4")
                         .arg(st.lost)
                         .arg(loss)
                         .arg(st.replayed)
                         .arg(st.bad_auth)
                   : tr("Received audio packets per second\nlost %1  (%2%)").arg(st.lost).arg(loss);
    setTipIfChanged(rxLabel, tip);
    setTone(rxLabel, suspicious ? QStringLiteral("warn") : QString());

    // 6: client id and node count.
    if (state == LINK_CONNECTED)
        nodesLabel->setText(tr("id %1 · %n nodes", nullptr, live ? (int)session.node_count : 0)
                                .arg(live ? (unsigned)session.client_id : 0u));
    else
        nodesLabel->clear();

    // 7: the grid square.
    const QString place = QString::fromUtf8(cfg->location);
    if (!locationValid || cfg->latitude != latShown || cfg->longitude != lonShown ||
        place != placeShown) {
        locationValid = true;
        latShown = cfg->latitude;
        lonShown = cfg->longitude;
        placeShown = place;
        if (cfg->latitude != 0.0 || cfg->longitude != 0.0) {
            char grid[16];
            locator_from_position(grid, sizeof grid, cfg->latitude, cfg->longitude);
            QString text = QString::fromUtf8(grid);
            if (!place.isEmpty()) text += QStringLiteral(" · ") + place;
            locationLabel->setText(text);
        } else {
            locationLabel->setText(tr("no location"));
        }
    }
}
