/*
 * Decides what the panel says from the last view it was given and from a refusal that is still
 * running. showView, showTimes, showRefusal and the refusal timer all end in render, which picks
 * the text in a fixed order: own transmission, refusal, talker, nothing. The callers pass in the
 * time, except on the refusal time-out, which reads Station::now() itself, so both must come from
 * the same clock. onAirSummary works from a view alone and knows nothing of refusals.
 */
#include "ui/on_air.h"

#include "shell/station.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/plain_text.h"
#include "ui/time_text.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The talker the window speaks of: the one on the selected talkgroup, else
// the first one heard on a monitored talkgroup.
const TalkerView *mainTalker(const StationView &view) {
    for (const TalkerView &t : view.talkers)
        if (t.tg == view.selected) return &t;
    // The pointer leads into view.talkers, so it holds only while that view is alive and
    // unchanged.
    return view.talkers.isEmpty() ? nullptr : &view.talkers.first();
}

// A talkgroup that is not in the view's list counts as not muted.
bool talkgroupMuted(const StationView &view, uint32_t tg) {
    for (const TalkgroupView &t : view.talkgroups)
        if (t.tg == tg) return t.muted;
    return false;
}

// Whole seconds, rounded down: start 5000 and now 7900 give 2. A start of 0 means no start time,
// and one later than now gives 0 instead of a negative length.
int64_t secondsSince(int64_t startMs, int64_t now) {
    return startMs == 0 || startMs > now ? 0 : (now - startMs) / 1000;
}

} // namespace

QString onAirSummary(const StationView &view) {
    if (!view.hasCore) return {};
    if (view.transmitting) return OnAirPanel::tr("TX · TG %1").arg(view.selected);
    if (const TalkerView *t = mainTalker(view))
        return OnAirPanel::tr("%1 · TG %2").arg(t->call).arg(t->tg);
    return {};
}

QString refusalHeadline(const TxRefusal &why) {
    switch (why.why) {
    case TxRefusal::Why::ChannelBusy:
        return OnAirPanel::tr("Channel busy: %1 is talking").arg(why.talker);
    case TxRefusal::Why::Disconnected:
        return OnAirPanel::tr("Not connected — press Connect");
    case TxRefusal::Why::NotConnected:
        return OnAirPanel::tr("Not connected yet");
    case TxRefusal::Why::NoTalkgroup:
        return OnAirPanel::tr("No talkgroup selected");
    case TxRefusal::Why::Unavailable:
        return OnAirPanel::tr("Transmitting is not available");
    }
    // An empty headline makes render treat the refusal as nothing to show.
    return {};
}

QString refusalDetail(const TxRefusal &why) {
    switch (why.why) {
    case TxRefusal::Why::ChannelBusy:
        return OnAirPanel::tr("on TG %1 — wait for the over to end").arg(why.tg);
    case TxRefusal::Why::Disconnected:
        return OnAirPanel::tr("You disconnected; push-to-talk does not connect again.");
    case TxRefusal::Why::NotConnected:
        return OnAirPanel::tr("Relvane is connecting; push-to-talk works once it is connected.");
    case TxRefusal::Why::NoTalkgroup:
        return OnAirPanel::tr("Pick a talkgroup to talk on (Ctrl+1…9).");
    case TxRefusal::Why::Unavailable:
        return OnAirPanel::tr("Receive only, or no microphone (Preferences › Audio).");
    }
    return {};
}

OnAirPanel::OnAirPanel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onAir"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(scaledPx(2));
    headline_ = asWritten(new QLabel(this));
    headline_->setObjectName(QStringLiteral("onAirHeadline"));
    setRole(headline_, QStringLiteral("onair"));
    headline_->setWordWrap(true);
    detail_ = asWritten(new QLabel(this));
    detail_->setObjectName(QStringLiteral("onAirDetail"));
    setRole(detail_, QStringLiteral("dim"));
    detail_->setWordWrap(true);
    column->addWidget(headline_);
    column->addWidget(detail_);
    refusalTimer_ = new QTimer(this);
    refusalTimer_->setSingleShot(true);
    refusalTimer_->setInterval(kRefusalMs);
    // When the time is up the panel goes back to what the stored view says, which may be a talker
    // who began during the refusal, or hides.
    connect(refusalTimer_, &QTimer::timeout, this, [this] {
        refused_ = false;
        render(Station::now());
    });
    hide();
}

void OnAirPanel::setRefusalMs(int ms) {
    refusalTimer_->setInterval(ms);
}

QString OnAirPanel::headline() const {
    return headline_->text();
}

QString OnAirPanel::detail() const {
    return detail_->text();
}

void OnAirPanel::showView(const StationView &view, ViewParts parts, int64_t now) {
    // Stored even when no relevant part changed, because later ticks and the refusal time-out
    // render from this copy.
    view_ = view;
    // A started transmission ends the refusal for good. Without this, a short transmission would
    // be followed by the old refusal until its timer ran out.
    if (view.transmitting && refused_) {
        refused_ = false;
        refusalTimer_->stop();
    }
    if (parts & (ViewPart::Transmit | ViewPart::Talkers | ViewPart::Selection |
                 ViewPart::Talkgroups | ViewPart::Audio | ViewPart::Link))
        render(now);
}

void OnAirPanel::showTimes(int64_t now) {
    // A hidden panel has no running time to move; showView and showRefusal bring it back by
    // calling render themselves.
    if (!isHidden()) render(now);
}

void OnAirPanel::showRefusal(const TxRefusal &why, int64_t now) {
    refused_ = true;
    refusal_ = why;
    // Starting a running timer begins its interval anew, so a second refusal stays for the full
    // time.
    refusalTimer_->start();
    announced_.clear(); // a second refusal is told again
    render(now);
}

// Builds all the texts first and touches the widgets afterwards, only where something differs, so
// a tick every second does not set unchanged labels again. The spoken text leaves out the running
// times, which keeps ticks from being announced.
void OnAirPanel::render(int64_t now) {
    QString head, detail, tone, spoken;
    if (view_.hasCore && view_.transmitting) {
        head = tr("TX · TG %1").arg(view_.selected);
        const int64_t s = secondsSince(view_.txStartMs, now);
        detail = formatDuration(s);
        // The time left is the limit less the whole seconds sent: a limit of 180 after 65 seconds
        // leaves 115. It stops at 0 if the transmission runs past the limit. A limit of 0 shows no
        // countdown.
        if (view_.txTimeoutS > 0)
            detail += tr(" · time-out in %1")
                          .arg(formatDuration(std::max<int64_t>(0, view_.txTimeoutS - s)));
        tone = QStringLiteral("tx");
        spoken = tr("Transmitting on TG %1").arg(view_.selected);
    } else if (refused_) {
        head = refusalHeadline(refusal_);
        detail = refusalDetail(refusal_);
        tone = QStringLiteral("warn");
        spoken = head + QStringLiteral(". ") + detail;
    } else if (const TalkerView *t = view_.hasCore ? mainTalker(view_) : nullptr) {
        head = t->call;
        QString heard;
        // The selection is checked before muting, so a talker on another talkgroup gets the hint
        // to switch even when the output is muted too.
        if (t->tg != view_.selected)
            heard = tr("not heard: a monitored talkgroup, switch to listen");
        else if (view_.outputMuted || talkgroupMuted(view_, t->tg))
            heard = tr("not heard: muted");
        else
            heard = tr("you hear it");
        detail = tr("TG %1 · %2 · %3")
                     .arg(t->tg)
                     .arg(formatDuration(secondsSince(t->startMs, now)), heard);
        // Whether the station is heard is part of the spoken text, so muting or switching
        // talkgroup during an over is announced as well.
        spoken = tr("%1 talking on TG %2, %3").arg(t->call).arg(t->tg).arg(heard);
    }
    if (head.isEmpty()) {
        if (!isHidden()) hide();
        // Forgetting the last words lets the same station be announced again when it comes back
        // after a pause.
        announced_.clear();
        tone_.clear();
        return;
    }
    if (headline_->text() != head) headline_->setText(head);
    if (detail_->text() != detail) detail_->setText(detail);
    if (tone != tone_) {
        tone_ = tone;
        setTone(headline_, tone == QLatin1String("tx") ? QStringLiteral("error") : tone);
    }
    if (isHidden()) show();
    if (spoken != announced_) {
        // Remembered before the signal goes out, so a render caused by a receiver does not
        // announce the same words twice.
        announced_ = spoken;
        emit announce(spoken);
    }
}
