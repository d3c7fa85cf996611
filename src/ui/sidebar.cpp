/*
 * Builds the left column once and then keeps it in step with the station's view. showView() stores
 * the view in shown_, refreshes the widgets that its flags name and ends in showTimes(), which
 * updates ages and the move hint and then settles the button order. Clicks run the other way: they
 * call the station, and the clicked button's check state is put back to what shown_ says.
 * configOrder_ follows the view's talkgroup list index for index, while buttons_ holds the same
 * pointers in display order. Meter levels take a path of their own through stepMeters() and do not
 * touch the view.
 */
#include "ui/sidebar.h"

#include "base/config.h"
#include "shell/station.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/level_meter.h"
#include "ui/plain_text.h"
#include "ui/short_drop.h"
#include "ui/talkgroup_button.h"
#include "ui/time_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QLabel *makeSection(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    setRole(label, QStringLiteral("section"));
    return label;
}

// An input above the decayed level takes over at once. With held at 0.8 and a decay of 0.65, an
// input of 0.1 gives 0.52, while an input of 0.6 gives 0.6.
void stepMeter(LevelMeter *meter, float &held, float input, float decay) {
    // A level a little under the held one keeps the bar where the input is
    // rather than dropping it by a whole decay step below.
    held = std::max(input, held * decay);
    // Decay alone would leave a tiny remainder for a long time. The cut to exactly 0 is what
    // stepMeters() compares against; from 1.0 at 0.65 a tick, silence gets there on the 17th tick.
    if (held < 0.001f) held = 0.0f;
    // The clamp is for display only. A held 1.5 falls to 0.975 on the next silent tick, so the bar
    // starts to drop later than it would from a clamped 1.
    meter->setShownLevel(std::min(held, 1.0f));
}

} // namespace

Sidebar::Sidebar(Station *station, QWidget *parent) : QWidget(parent), station_(station) {
    auto *column = new QVBoxLayout(this);
    const int margin = scaledPx(12);
    column->setContentsMargins(margin, margin, margin, 0); // the bottom one: see the audio block
    // The blocks carry their own spacing: one a low window leaves out
    // takes its spacing with it.
    column->setSpacing(0);
    const int gap = scaledPx(8);

    // Headline row.
    auto *top = new QHBoxLayout;
    top->setSpacing(scaledPx(6));
    headline_ = asWritten(new QLabel(QStringLiteral("—"), this));
    setRole(headline_, QStringLiteral("headline"));
    lockButton_ = new QToolButton(this);
    setRole(lockButton_, QStringLiteral("lock"));
    lockButton_->setCheckable(true);
    lockButton_->setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but a click does not take the keyboard focus from where it was.
    lockButton_->setFocusPolicy(Qt::TabFocus);
    lockButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(lockButton_, &QToolButton::clicked, this, [this] {
        // The click flips the button locally; the station's view decides.
        if (station_) station_->toggleLock();
        // shown_ is read after the call, so a view that arrives during toggleLock() already
        // counts. Otherwise the button returns to the old state until showView() brings the new
        // one.
        const QSignalBlocker block(lockButton_);
        lockButton_->setChecked(shown_.locked);
    });
    top->addWidget(headline_);
    top->addStretch(1);
    top->addWidget(lockButton_);
    column->addLayout(top);
    column->addSpacing(scaledPx(4));
    // Gives the button its text and tooltip before the first view arrives; lockButton_ has to
    // exist by now.
    setLockState(false);

    movedHint_ = asWritten(new QLabel(this));
    setRole(movedHint_, QStringLiteral("hint"));
    setTone(movedHint_, QStringLiteral("warn"));
    movedHint_->setWordWrap(true);
    movedHint_->setContentsMargins(0, gap, 0, 0);
    movedHint_->hide();
    column->addWidget(movedHint_);

    // Talkgroups, under a caption that a low window leaves out.
    auto *caption = new QWidget(this);
    auto *captionLayout = new QVBoxLayout(caption);
    captionLayout->setContentsMargins(0, gap, 0, gap);
    QLabel *talkgroups = makeSection(tr("Talkgroups"), caption);
    talkgroups->setToolTip(tr("Click to switch. Right-click to mute."));
    captionLayout->addWidget(talkgroups);
    column->addWidget(new ShortDrop(caption, this));
    auto *scroll = scroll_ = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab visits the buttons, which scroll into view
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(listWidget_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    // The scroll area's minimum height below counts on this spacing and on the height in
    // TalkgroupButton::sizeHint(): unscaled, 2 * 40 + 2 = 82. Change them together.
    listLayout_->setSpacing(scaledPx(2));
    // The stretch packs the buttons at the top and has to stay the last item: rebuildTalkgroups()
    // inserts just before it.
    listLayout_->addStretch(1);
    scroll->setWidget(listWidget_);
    // Two talkgroups stay in sight however low the body gets (the log pane
    // below takes the rest). The list asks for no more: in a low window the
    // audio block goes before the list gets shorter, and height the column
    // has over goes to the list.
    scroll->setMinimumHeight(2 * scaledPx(40) + scaledPx(2));
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    column->addWidget(scroll, 1);

    // Audio: one block, which a low window leaves out.
    audioBlock_ = new QWidget(this);
    audioBlock_->setObjectName(QStringLiteral("audioBlock"));
    auto *audio = new QVBoxLayout(audioBlock_);
    // It ends with the column's bottom margin: a low window has the room
    // for its list.
    audio->setContentsMargins(0, gap + scaledPx(4), 0, margin);
    audio->setSpacing(gap);
    audio->addWidget(makeSection(tr("Audio"), audioBlock_));
    audio->addWidget(
        makeMeterRow(QChar(0xF130), tr("Microphone level, while transmitting"), &micMeter));
    micMeter->setAccessibleName(tr("Microphone level"));
    // What the reflector gets, after the microphone's processing; with the
    // gain control on, its target is marked.
    if (const rlv_config *cfg = station_ ? station_->config() : nullptr)
        if (cfg->mic_agc) micMeter->setMark((float)cfg->mic_agc_target_pct / 100.0f);
    audio->addWidget(makeMeterRow(QChar(0xF028), tr("Speaker level"), &speakerMeter));
    speakerMeter->setAccessibleName(tr("Speaker level"));

    auto *volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(scaledPx(6));
    muteButton_ = new QToolButton(audioBlock_);
    muteButton_->setObjectName(QStringLiteral("muteButton"));
    setRole(muteButton_, QStringLiteral("icon"));
    muteButton_->setCheckable(true);
    muteButton_->setCursor(Qt::PointingHandCursor);
    muteButton_->setFocusPolicy(Qt::TabFocus);
    muteButton_->setFixedWidth(scaledPx(28));
    connect(muteButton_, &QToolButton::clicked, this, [this] {
        if (station_) station_->toggleOutputMute();
        const QSignalBlocker block(muteButton_);
        muteButton_->setChecked(shown_.outputMuted);
    });
    volumeSlider_ = new QSlider(Qt::Horizontal, audioBlock_);
    volumeSlider_->setRange(0, 100);
    volumeSlider_->setCursor(Qt::PointingHandCursor);
    volumeSlider_->setFocusPolicy(Qt::TabFocus);
    volumeSlider_->setToolTip(tr("Output volume"));
    volumeSlider_->setAccessibleName(tr("Output volume"));
    // Set before the signal is connected, so the starting value is not sent back to the station as
    // a volume change. Without a core the slider starts at 80.
    volumeSlider_->setValue(station_ && station_->hasCore() ? station_->view().volume : 80);
    connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) {
        if (station_) station_->setVolume(value);
    });
    volumeRow->addWidget(muteButton_);
    volumeRow->addWidget(volumeSlider_, 1);
    audio->addLayout(volumeRow);
    column->addWidget(new ShortDrop(audioBlock_, this));
    setMuteState(false);
}

// Hands the new meter back through `meter`, so the caller's member is set as soon as this returns
// and can be used on the next line. The row starts as a child of the sidebar; adding it to the
// audio layout moves it under audioBlock_, with which it then hides.
QWidget *Sidebar::makeMeterRow(QChar glyph, const QString &tip, LevelMeter **meter) {
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPx(8));
    auto *icon = new QLabel(QString(glyph), row);
    setRole(icon, QStringLiteral("glyph"));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedWidth(scaledPx(20));
    icon->setToolTip(tip);
    // The glyph is a private-use character: a screen reader gets words.
    icon->setAccessibleName(tip);
    *meter = new LevelMeter(row);
    (*meter)->setToolTip(tip);
    layout->addWidget(icon);
    layout->addWidget(*meter, 1);
    return row;
}

// Changes the text, spoken name, style flag and tooltip together, but not the check state, which
// callers set themselves.
void Sidebar::setLockState(bool locked) {
    lockButton_->setText(locked ? QString(QChar(0xF023)) + tr("  Locked")
                                : QString(QChar(0xF09C)) + tr("  Lock"));
    lockButton_->setAccessibleName(locked ? tr("Locked to this talkgroup") : tr("Lock talkgroup"));
    setStateFlag(lockButton_, "locked", locked);
    lockButton_->setToolTip(
        locked ? tr("Locked to this talkgroup. Nothing will move you automatically — click to "
                    "unlock.")
               : tr("Click to lock. While locked, a talker on a higher-priority talkgroup will "
                    "not pull you away."));
}

// The button's text is a lone glyph, so the tooltip and the spoken name carry the meaning. As with
// setLockState(), the check state is left to the caller.
void Sidebar::setMuteState(bool muted) {
    muteButton_->setText(QString(QChar(muted ? 0xF026 : 0xF028)));
    muteButton_->setToolTip(muted ? tr("Output muted — click to unmute") : tr("Mute output"));
    muteButton_->setAccessibleName(muted ? tr("Output muted") : tr("Mute output"));
}

// Replaces all buttons, but only when the signature differs. Mutes, talkers and last-heard times
// are not part of it: showView() writes those to the existing buttons, so they survive without a
// rebuild.
void Sidebar::rebuildTalkgroups(const QList<TalkgroupView> &list) {
    // The shown priority is part of the signature, so a priority changed in
    // the monitored list redraws the stars.
    QString signature;
    // Talkgroup 100 with priority 2, not temporary, adds "100:2:0,". The separators keep
    // neighbouring numbers apart, and a changed order counts as a change too.
    for (const TalkgroupView &t : list)
        signature += QStringLiteral("%1:%2:%3,").arg(t.tg).arg(t.priority).arg(t.temporary);
    if (signature == signature_) return;
    signature_ = signature;

    // deleteLater() keeps each button alive until control is back in the event loop, so a rebuild
    // that starts inside a button's own signal does not destroy the sender. hide() takes it off
    // the screen meanwhile.
    for (TalkgroupButton *b : std::as_const(configOrder_)) {
        listLayout_->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    // Both lists hold the same pointers, so both must be emptied before the old buttons go.
    buttons_.clear();
    configOrder_.clear();

    for (const TalkgroupView &t : list) {
        auto *b = makeButton(t.tg, t.priority);
        if (t.temporary) {
            // A talkgroup a QSY took us to, not in the lists: shown while selected.
            b->setProperty(
                "baseTip",
                tr("TG %1: the reflector moved the QSO here. Right-click to mute.").arg(t.tg));
            b->setQsy(true);
        }
        // The last index belongs to the stretch: with three buttons in place count() is 4, and the
        // new one goes in at 3.
        listLayout_->insertWidget(listLayout_->count() - 1, b);
        // New buttons start in the view's order. Sorting by last heard follows at the end of
        // showView(), once the times have been set.
        buttons_.append(b);
        configOrder_.append(b);
    }
    updateKeyHints();
    emit orderChanged();
}

// Starts from the "baseTip" property each time, so key hints do not pile up when the order
// changes.
void Sidebar::updateKeyHints() {
    for (int i = 0; i < buttons_.size(); ++i) {
        TalkgroupButton *b = buttons_[i];
        QString tip = b->property("baseTip").toString();
        // Ctrl+1 to Ctrl+9 cover indexes 0 to 8; from the tenth button on the tooltip is the base
        // text alone.
        if (i < 9)
            tip += QLatin1Char('\n') + tr("Ctrl+%1 switches here; Ctrl+Page Up and Page Down step "
                                          "through the list; the Menu key mutes.")
                                           .arg(i + 1);
        if (b->toolTip() != tip) b->setToolTip(tip);
    }
}

// With margins of 0 the list scrolls just far enough to show the button, and not at all if it is
// already in view.
void Sidebar::keepSelectedVisible() {
    for (TalkgroupButton *b : std::as_const(buttons_))
        if (b->isChecked()) scroll_->ensureWidgetVisible(b, 0, 0);
}

void Sidebar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Later: the scroll area takes its new size in the same layout pass.
    QMetaObject::invokeMethod(this, &Sidebar::keepSelectedVisible, Qt::QueuedConnection);
}

uint32_t Sidebar::talkgroupAfter(int step) const {
    if (buttons_.isEmpty()) return 0;
    int at = -1;
    for (int i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->tg() == shown_.selected) at = i;
    const int n = (int)buttons_.size();
    // With nothing selected, a forward step enters at the first button and a backward one at the
    // last.
    if (at < 0) return buttons_[step > 0 ? 0 : n - 1]->tg();
    // In C++ the remainder of a negative number is negative, hence the added n. With five buttons,
    // stepping -1 from index 0 gives (-1 + 5) % 5 = 4, the last one.
    return buttons_[((at + step) % n + n) % n]->tg();
}

// A snapshot of the current display order: after orderChanged() it has to be fetched again, since
// a rebuild replaces the buttons in it.
QList<QWidget *> Sidebar::tabChain() const {
    QList<QWidget *> chain{lockButton_};
    for (TalkgroupButton *b : buttons_)
        chain << b;
    chain << muteButton_ << volumeSlider_;
    return chain;
}

// The button belongs to listWidget_ and is not yet in the layout or the lists; rebuildTalkgroups()
// adds it to both.
TalkgroupButton *Sidebar::makeButton(uint32_t tg, int priority) {
    auto *b = new TalkgroupButton(tg, priority, listWidget_);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    b->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    b->setProperty("baseTip", tr("Switch to TG %1. Right-click to mute.").arg(tg));
    // The size hint is scaled by the theme, so the layout has to ask for it again after a theme
    // change. With b as the context, the connection ends when the button does.
    connect(OmarchyTheme::instance(), &OmarchyTheme::changed, b, &QWidget::updateGeometry);
    // Clicking the talkgroup that is already selected would uncheck its button; the comparison
    // with shown_.selected checks it again.
    connect(b, &TalkgroupButton::clicked, this, [this, b, tg] {
        if (station_) station_->select(tg);
        // A click checks the button locally; the selection decides.
        if (b->isChecked() != (tg == shown_.selected)) b->setChecked(tg == shown_.selected);
    });
    connect(b, &TalkgroupButton::muteRequested, this, [this](quint32 which) {
        if (station_ && which != 0) station_->toggleMute(which);
    });
    // The button's menu enables this entry only while the button is checked, so the talkgroup
    // carried by the signal is not needed here.
    connect(b, &TalkgroupButton::qsyRequested, this, [this] {
        if (station_) station_->requestQsy(0);
    });
    return b;
}

// Relies on configOrder_ and shown_.talkgroups sharing their indexes. Both lengths are checked
// because shown_ is replaced before the buttons are rebuilt, and a view shown without the
// Talkgroups part leaves the buttons as they were.
TalkgroupButton *Sidebar::qsyButton() const {
    for (int i = 0; i < configOrder_.size() && i < shown_.talkgroups.size(); ++i)
        if (shown_.talkgroups[i].temporary) return configOrder_[i];
    return nullptr;
}

void Sidebar::applyOrder(bool byLastHeard) {
    QList<TalkgroupButton *> order = configOrder_;
    // The sort starts from the configured order and is stable, so ties keep that order. Buttons A,
    // B, C, D last heard at 0, 500, 0, 900 end up as D, B, A, C.
    if (byLastHeard)
        std::stable_sort(order.begin(), order.end(), [](TalkgroupButton *a, TalkgroupButton *b) {
            return a->lastHeard() > b->lastHeard();
        });
    // Compares with what is on display, so a move put off below is tried again at the next
    // showTimes().
    if (order == buttons_) return;
    // Never move a button out from under the pointer: wait until it leaves.
    for (TalkgroupButton *b : std::as_const(buttons_))
        if (b->hovered() || b->isDown()) return;
    buttons_ = order;
    for (TalkgroupButton *b : std::as_const(buttons_))
        listLayout_->removeWidget(b);
    // All buttons are out of the layout by now, leaving the stretch. Filling indexes 0 to n - 1
    // pushes it back to the end.
    for (int i = 0; i < buttons_.size(); ++i)
        listLayout_->insertWidget(i, buttons_[i]);
    updateKeyHints();
    emit orderChanged();
}

// The steps depend on their order: the rebuild has to come before the loop that fills the buttons,
// and the loop before showTimes(), which sorts by the times it has set.
void Sidebar::showView(const StationView &view, ViewParts parts, int64_t now) {
    // A view without a core changes nothing, not even shown_, so the last real state stays on
    // display.
    if (!view.hasCore) return;
    // Stored first, because the click handlers, showTimes() and the slots that answer
    // orderChanged() may read it while the rest is still being updated.
    shown_ = view;

    if (parts & (ViewPart::Link | ViewPart::Selection)) {
        const QString headline =
            view.link == LinkState::Connected
                ? (view.selected ? tr("TG %1").arg(view.selected) : tr("Monitor"))
                : QStringLiteral("—");
        if (headline_->text() != headline) headline_->setText(headline);
    }

    if (parts & ViewPart::Selection) {
        const QSignalBlocker block(lockButton_);
        lockButton_->setChecked(view.locked);
        setLockState(view.locked);
    }

    if (parts & ViewPart::Talkgroups) rebuildTalkgroups(view.talkgroups);
    if (parts & (ViewPart::Talkgroups | ViewPart::Selection)) {
        // Walks configOrder_ rather than buttons_, since only the former lines up with the view's
        // list.
        for (int i = 0; i < configOrder_.size() && i < view.talkgroups.size(); ++i) {
            TalkgroupButton *b = configOrder_[i];
            const TalkgroupView &t = view.talkgroups[i];
            // setChecked() does not emit clicked(), so showing a selection does not ask the
            // station to select it again.
            if (b->isChecked() != (t.tg == view.selected)) b->setChecked(t.tg == view.selected);
            b->setMuted(t.muted);
            b->setTalker(t.talker);
            b->setLastHeard(t.lastHeardMs);
            // The mark also goes on a listed talkgroup when it is the view's qsyTg, not just on a
            // temporary one.
            b->setQsy(t.temporary || t.tg == view.qsyTg);
        }
        if (parts & ViewPart::Selection)
            QMetaObject::invokeMethod(this, &Sidebar::keepSelectedVisible, Qt::QueuedConnection);
    }

    // While the handle is being dragged the view's volume is ignored, or the handle would jump
    // under the pointer. The blocker keeps the new value from going back to the station through
    // valueChanged.
    if ((parts & ViewPart::Audio) && !volumeSlider_->isSliderDown()) {
        if (volumeSlider_->value() != view.volume) {
            const QSignalBlocker block(volumeSlider_);
            volumeSlider_->setValue(view.volume);
        }
    }
    if (parts & ViewPart::Audio) {
        const QSignalBlocker block(muteButton_);
        muteButton_->setChecked(view.outputMuted);
        setMuteState(view.outputMuted);
    }
    showTimes(now);
}

void Sidebar::showTimes(int64_t now) {
    if (!shown_.hasCore) return;
    // The end is exclusive: with movedUntilMs at 5000 the hint shows at 4999 and is gone at 5000.
    if (now < shown_.movedUntilMs && shown_.movedFrom != 0) {
        const QString hint = tr("Moved from TG %1").arg(shown_.movedFrom);
        if (movedHint_->text() != hint) movedHint_->setText(hint);
        // isHidden() tells the hint's own state. isVisible() would also be false while the window
        // is hidden, and the hint would then be missed by the branch that hides it.
        if (movedHint_->isHidden()) movedHint_->show();
    } else if (!movedHint_->isHidden()) {
        movedHint_->hide();
    }
    for (TalkgroupButton *b : std::as_const(buttons_))
        b->setAgeText(formatButtonAge(b->lastHeard(), now), spokenButtonAge(b->lastHeard(), now));
    // Runs on each clock tick as well as after a view, which is how a reorder held back by the
    // pointer gets done in the end.
    applyOrder(shown_.orderByLastHeard);
}

bool Sidebar::stepMeters(float micInput, float speakerInput, int ms) {
    // A late tick decays by as much as the ticks it stands for: 100 ms gives 0.65 squared, about
    // 0.42. The usual period skips the power.
    const float decay =
        ms == kMeterTickMs ? kMeterDecay : std::pow(kMeterDecay, (float)ms / kMeterTickMs);
    stepMeter(micMeter, heldMic, micInput, decay);
    stepMeter(speakerMeter, heldSpeaker, speakerInput, decay);
    // A held level can reach 0 before its meter reports rest, so both are asked.
    return heldMic == 0.0f && heldSpeaker == 0.0f && micMeter->atRest() && speakerMeter->atRest();
}
