#include "ui/enroll_banner.h"

#include "core/app.h"
#include "link/link.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cstring>

namespace {

// The link's failure text when the certificate files are missing.
bool lacksCertificate(const char *text) {
    return text && strncmp(text, "no certificate for ", 19) == 0;
}

} // namespace

EnrollBanner::EnrollBanner(rlv_app *core, QWidget *parent) : QWidget(parent), core_(core) {
    setObjectName(QStringLiteral("enrollBanner"));
    setAttribute(Qt::WA_StyledBackground, true);
    setRole(this, QStringLiteral("banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(scaledPx(12), scaledPx(4), scaledPx(8), scaledPx(4));
    row->setSpacing(scaledPx(8));
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setObjectName(QStringLiteral("enrollText"));
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("enrollButton"));
    button_->setCursor(Qt::PointingHandCursor);
    // Space belongs to push-to-talk: no button of the window takes focus.
    button_->setFocusPolicy(Qt::NoFocus);
    dismiss_ = new QPushButton(tr("Later"), this);
    dismiss_->setObjectName(QStringLiteral("enrollLater"));
    dismiss_->setFlat(true);
    dismiss_->setCursor(Qt::PointingHandCursor);
    dismiss_->setFocusPolicy(Qt::NoFocus);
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
        dismissed_ = true;
        hide();
    });
    connect(&job_, &EnrollJob::phaseChanged, this, &EnrollBanner::onPhase);
    connect(&job_, &EnrollJob::certificateStored, this, [this]() {
        if (core_ && core_->link) link_reconnect_now(core_->link);
    });
    hide();
    readState();
}

void EnrollBanner::readState() {
    if (!core_ || !core_->cfg) return;
    const QString text = EnrollJob::stateText(*core_->cfg);
    if (text == stateText_) return;
    stateText_ = text;
    emit certificateTextChanged(stateText_);
}

void EnrollBanner::showText(const QString &text, const QString &tone, const QString &button) {
    if (text_->text() != text) text_->setText(text);
    setTone(this, tone);
    button_->setVisible(!button.isEmpty());
    if (!button.isEmpty() && button_->text() != button) button_->setText(button);
    if (isHidden()) QWidget::show();
}

void EnrollBanner::refresh() {
    if (!core_ || !core_->link) return;
    if (job_.phase() == EnrollJob::Phase::Stored && link_is_up(core_->link)) {
        job_.stop(); // on the air: the banner has done its work
        readState();
        return;
    }
    const char *raw = link_state_text(core_->link);
    const QString linkText = QString::fromUtf8(raw ? raw : "");
    if (linkText == linkTextShown_) return;
    linkTextShown_ = linkText;
    readState();
    offer_ = lacksCertificate(raw);
    if (offer_) dismissed_ = false;
    if (job_.phase() != EnrollJob::Phase::Idle) return; // the job's text stands
    if (offer_ && !dismissed_) {
        wantsPrefs_ = false;
        showText(tr("There is no certificate for %1 yet. The reflector's sysop issues one on "
                    "request.")
                     .arg(QString::fromUtf8(core_->cfg->callsign)),
                 QStringLiteral("warn"), tr("Request a certificate"));
    } else if (!isHidden()) {
        hide();
    }
}

void EnrollBanner::requestCertificate() {
    if (!core_ || !core_->cfg) return;
    char why[512];
    if (enroll_check_config(core_->cfg, why, sizeof why) != 0) {
        wantsPrefs_ = true;
        showText(
            tr("To request a certificate, Relvane needs your call sign and e-mail address: %1.")
                .arg(QString::fromUtf8(why)),
            QStringLiteral("warn"),
            settingsAction_ ? settingsAction_->text().remove(QLatin1Char('&'))
                            : tr("Preferences…"));
        return;
    }
    wantsPrefs_ = false;
    dismissed_ = false;
    job_.start(*core_->cfg);
}

void EnrollBanner::onPhase(EnrollJob::Phase phase) {
    readState();
    switch (phase) {
    case EnrollJob::Phase::Idle:
        linkTextShown_.clear(); // the next refresh decides
        hide();
        return;
    case EnrollJob::Phase::Asking:
    case EnrollJob::Phase::Waiting:
        // A wait, not a failure: the request is in hand, the tone says so;
        // nothing to click but "Later".
        if (dismissed_) return;
        showText(job_.phaseText(), QStringLiteral("ok"), QString());
        text_->setToolTip(tr("Relvane asks %1 again every %n minutes and connects as soon as "
                             "the certificate is there.",
                             nullptr, (int)(job_.askAgainMs() / 60000))
                              .arg(job_.host()));
        return;
    case EnrollJob::Phase::Stored:
        showText(job_.phaseText(), QStringLiteral("ok"), QString());
        return;
    case EnrollJob::Phase::Failed:
        showText(job_.phaseText(), QStringLiteral("error"), tr("Try again"));
        return;
    }
}
