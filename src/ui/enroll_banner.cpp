/*
 * Turns the link's state and the phases of a certificate request into one line of text with at
 * most one action button beside "Later". Two inputs drive it: showView() reads the station's view
 * and makes an offer only while the job is idle, and onPhase() sets the text once a request runs.
 * Both draw through showText(). One button serves two purposes, told apart by wantsPrefs_, so that
 * flag has to be right before the button can be clicked. linkTextShown_ keeps the last link text
 * acted on, so the same failure reported again does not undo "Later".
 */
#include "ui/enroll_banner.h"

#include "base/config.h"
#include "shell/station.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/plain_text.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// The link's failure text when the certificate files are missing.
bool lacksCertificate(const QString &text) {
    // Matches the start of the link's text literally and case-sensitively: if that wording changes
    // or gets translated, the offer no longer appears.
    return text.startsWith(QLatin1String("no certificate for "));
}

} // namespace

EnrollBanner::EnrollBanner(Station *station, QWidget *parent) : QWidget(parent), station_(station) {
    setObjectName(QStringLiteral("enrollBanner"));
    setAttribute(Qt::WA_StyledBackground, true);
    setRole(this, QStringLiteral("banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(scaledPx(12), scaledPx(4), scaledPx(8), scaledPx(4));
    row->setSpacing(scaledPx(8));
    text_ = asWritten(new QLabel(this));
    text_->setWordWrap(true);
    text_->setObjectName(QStringLiteral("enrollText"));
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("enrollButton"));
    button_->setCursor(Qt::PointingHandCursor);
    // Space belongs to push-to-talk: no button of the window takes focus.
    button_->setFocusPolicy(Qt::TabFocus);
    dismiss_ = new QPushButton(tr("Later"), this);
    dismiss_->setObjectName(QStringLiteral("enrollLater"));
    dismiss_->setFlat(true);
    dismiss_->setCursor(Qt::PointingHandCursor);
    dismiss_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(text_, 1);
    row->addWidget(button_);
    row->addWidget(dismiss_);
    connect(button_, &QPushButton::clicked, this, [this]() {
        if (wantsPrefs_) {
            emit preferencesRequested();
            if (settingsAction_) settingsAction_->trigger();
        } else
            requestCertificate();
    });
    connect(dismiss_, &QPushButton::clicked, this, [this]() {
        // Only hides the bar; a request under way goes on, and its end (Stored or Failed) shows
        // the bar again.
        dismissed_ = true;
        hide();
    });
    connect(&job_, &EnrollJob::phaseChanged, this, &EnrollBanner::onPhase);
    connect(&job_, &EnrollJob::certificateStored, this, [this]() {
        if (station_) station_->reconnect();
    });
    if (station_) {
        connect(station_, &Station::changed, this,
                [this](ViewParts parts) { showView(station_->view(), parts); });
    }
    hide();
}

QString EnrollBanner::certificateText() const {
    return station_ ? station_->view().certificate : QString();
}

void EnrollBanner::showText(const QString &text, const QString &tone, const QString &button) {
    if (text_->text() != text) text_->setText(text);
    setTone(this, tone);
    button_->setVisible(!button.isEmpty());
    if (!button.isEmpty() && button_->text() != button) button_->setText(button);
    // isHidden() asks about this widget's own flag, not the window's, so a bar already shown
    // inside a hidden window is left alone.
    if (isHidden()) QWidget::show();
}

void EnrollBanner::refresh() {
    if (station_) showView(station_->view(), ViewPart::Link);
}

void EnrollBanner::showView(const StationView &view, ViewParts parts) {
    if (!view.hasCore) return;
    // Stands before the Link test because onPhase() calls in with no parts set and relies on this
    // check alone.
    if (job_.phase() == EnrollJob::Phase::Stored && view.link == LinkState::Connected) {
        job_.stop(); // on the air: the banner has done its work
        return;
    }
    if (!(parts & ViewPart::Link)) return;
    if (view.linkText == linkTextShown_) return;
    linkTextShown_ = view.linkText;
    // The text stays with the link after it logs in: a connected link has
    // its certificate.
    offer_ = view.link != LinkState::Connected && lacksCertificate(view.linkText);
    if (offer_) dismissed_ = false;
    if (job_.phase() != EnrollJob::Phase::Idle) return; // the job's text stands
    if (offer_ && !dismissed_) {
        wantsPrefs_ = false;
        showText(tr("There is no certificate for %1 yet. The reflector's sysop issues one on "
                    "request.")
                     .arg(view.callsign),
                 QStringLiteral("warn"), tr("Request a certificate"));
    } else if (!isHidden()) {
        hide();
    }
}

void EnrollBanner::requestCertificate() {
    const rlv_config *cfg = station_ ? station_->config() : nullptr;
    if (!cfg) return;
    QString why;
    if (!EnrollJob::configReady(*cfg, &why)) {
        wantsPrefs_ = true;
        // text() returns a copy, so stripping the mnemonic's ampersand leaves the action itself as
        // it was.
        showText(
            tr("To request a certificate, Relvane needs your call sign and e-mail address: %1.")
                .arg(why),
            QStringLiteral("warn"),
            settingsAction_ ? settingsAction_->text().remove(QLatin1Char('&'))
                            : tr("Preferences…"));
        return;
    }
    wantsPrefs_ = false;
    dismissed_ = false;
    job_.start(*cfg);
}

void EnrollBanner::onPhase(EnrollJob::Phase phase) {
    if (station_) station_->refreshCertificate();
    switch (phase) {
    case EnrollJob::Phase::Idle:
        // Without this, refresh() below would find the link text unchanged and return before
        // deciding on a new offer. An empty link text still equals the cleared one, and the bar
        // then stays hidden.
        linkTextShown_.clear(); // the next link change decides
        hide();
        if (station_) refresh();
        return;
    case EnrollJob::Phase::Asking:
    case EnrollJob::Phase::Waiting:
        // A wait, not a failure: the request is in hand, the tone says so;
        // nothing to click but "Later".
        if (dismissed_) return;
        showText(job_.phaseText(), QStringLiteral("ok"), QString());
        // Whole minutes by integer division: 120000 ms gives 2, and anything under 60000 gives 0.
        text_->setToolTip(tr("Relvane asks %1 again every %n minutes and connects as soon as "
                             "the certificate is there.",
                             nullptr, (int)(job_.askAgainMs() / 60000))
                              .arg(job_.host()));
        return;
    case EnrollJob::Phase::Stored:
        showText(job_.phaseText(), QStringLiteral("ok"), QString());
        // Already back on the air (the link may log in before the job
        // reports): done at once.
        if (station_) showView(station_->view(), {});
        return;
    case EnrollJob::Phase::Failed:
        // Shown even after "Later". The button leads back to requestCertificate(), which cleared
        // wantsPrefs_ before it started the job.
        showText(job_.phaseText(), QStringLiteral("error"), tr("Try again"));
        return;
    }
}
