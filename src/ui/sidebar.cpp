#include "ui/sidebar.h"

#include "core/app.h"
#include "core/app_audio.h"
#include "talkgroups/tg_state.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/level_meter.h"
#include "ui/talkgroup_button.h"
#include "ui/time_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

QLabel *makeSection(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    setRole(label, QStringLiteral("section"));
    return label;
}

QString fixedText(const char *text, size_t size) {
    return QString::fromUtf8(text, (qsizetype)strnlen(text, size));
}

void stepMeter(LevelMeter *meter, float &held, float input) {
    held = input > held ? input : held * 0.75f;
    if (held < 0.001f) held = 0.0f;
    meter->setShownLevel(std::min(held, 1.0f));
}

} // namespace

Sidebar::Sidebar(rlv_app *core, QWidget *parent) : QWidget(parent), core_(core) {
    auto *column = new QVBoxLayout(this);
    const int margin = scaledPx(12);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(scaledPx(8));

    // Headline row.
    auto *top = new QHBoxLayout;
    top->setSpacing(scaledPx(6));
    headline_ = new QLabel(QStringLiteral("—"), this);
    setRole(headline_, QStringLiteral("headline"));
    lockButton_ = new QToolButton(this);
    setRole(lockButton_, QStringLiteral("lock"));
    lockButton_->setCheckable(true);
    lockButton_->setCursor(Qt::PointingHandCursor);
    lockButton_->setFocusPolicy(Qt::NoFocus);
    lockButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(lockButton_, &QToolButton::clicked, this, &Sidebar::onLockClicked);
    top->addWidget(headline_);
    top->addStretch(1);
    top->addWidget(lockButton_);
    column->addLayout(top);
    setLockState(false);

    movedHint_ = new QLabel(this);
    setRole(movedHint_, QStringLiteral("hint"));
    setTone(movedHint_, QStringLiteral("warn"));
    movedHint_->setWordWrap(true);
    movedHint_->hide();
    column->addWidget(movedHint_);

    // Talkgroups.
    column->addSpacing(scaledPx(4));
    QLabel *talkgroups = makeSection(tr("Talkgroups"), this);
    talkgroups->setToolTip(tr("Click to switch. Right-click to mute."));
    column->addWidget(talkgroups);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(listWidget_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(scaledPx(2));
    listLayout_->addStretch(1);
    scroll->setWidget(listWidget_);
    column->addWidget(scroll, 1);

    // Audio.
    column->addSpacing(scaledPx(4));
    column->addWidget(makeSection(tr("Audio"), this));
    column->addWidget(
        makeMeterRow(QChar(0xF130), tr("Microphone level, while transmitting"), &micMeter));
    micMeter->setAccessibleName(tr("Microphone level"));
    column->addWidget(makeMeterRow(QChar(0xF028), tr("Speaker level"), &speakerMeter));
    speakerMeter->setAccessibleName(tr("Speaker level"));

    auto *volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(scaledPx(6));
    muteButton_ = new QToolButton(this);
    setRole(muteButton_, QStringLiteral("icon"));
    muteButton_->setCheckable(true);
    muteButton_->setCursor(Qt::PointingHandCursor);
    muteButton_->setFocusPolicy(Qt::NoFocus);
    muteButton_->setFixedWidth(scaledPx(28));
    connect(muteButton_, &QToolButton::clicked, this, &Sidebar::onMuteClicked);
    volumeSlider_ = new QSlider(Qt::Horizontal, this);
    volumeSlider_->setRange(0, 100);
    volumeSlider_->setCursor(Qt::PointingHandCursor);
    volumeSlider_->setFocusPolicy(Qt::NoFocus);
    volumeSlider_->setToolTip(tr("Output volume"));
    volumeSlider_->setAccessibleName(tr("Output volume"));
    volumeSlider_->setValue(core_ ? std::clamp(core_->output_volume_pct, 0, 100) : 80);
    connect(volumeSlider_, &QSlider::valueChanged, this, &Sidebar::onVolumeChanged);
    volumeRow->addWidget(muteButton_);
    volumeRow->addWidget(volumeSlider_, 1);
    column->addLayout(volumeRow);
    setMuteState(false);
}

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
    *meter = new LevelMeter(row);
    (*meter)->setToolTip(tip);
    layout->addWidget(icon);
    layout->addWidget(*meter, 1);
    return row;
}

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

void Sidebar::setMuteState(bool muted) {
    muteButton_->setText(QString(QChar(muted ? 0xF026 : 0xF028)));
    muteButton_->setToolTip(muted ? tr("Output muted — click to unmute") : tr("Mute output"));
    muteButton_->setAccessibleName(muted ? tr("Output muted") : tr("Mute output"));
}

void Sidebar::onLockClicked() {
    if (!core_) return;
    tg_set_lock(&core_->tg, core_->tg.locked ? 0 : 1);
}

void Sidebar::onMuteClicked() {
    if (!core_) return;
    app_toggle_output_mute(core_);
}

void Sidebar::onVolumeChanged(int value) {
    if (!core_) return;
    app_set_volume(core_, value);
}

void Sidebar::rebuildTalkgroups() {
    if (!core_) return;
    const rlv_config *cfg = core_->cfg;
    // The shown priority (monitored entry first) is part of the signature,
    // so a priority changed in the monitored list redraws the stars.
    QString signature;
    for (int i = 0; i < cfg->switchable.count; ++i) {
        int prio = 0;
        tg_priority(cfg, cfg->switchable.entries[i].tg, &prio);
        signature += QStringLiteral("%1:%2,").arg(cfg->switchable.entries[i].tg).arg(prio);
    }
    if (signature == signature_) return;
    signature_ = signature;

    for (TalkgroupButton *b : std::as_const(configOrder_)) {
        listLayout_->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    buttons_.clear();
    configOrder_.clear();

    for (int i = 0; i < cfg->switchable.count; ++i) {
        const uint32_t tg = cfg->switchable.entries[i].tg;
        int prio = -1;
        if (!tg_priority(cfg, tg, &prio)) prio = -1;
        auto *b = makeButton(tg, prio);
        listLayout_->insertWidget(listLayout_->count() - 1, b);
        buttons_.append(b);
        configOrder_.append(b);
    }
}

TalkgroupButton *Sidebar::makeButton(uint32_t tg, int32_t priority) {
    auto *b = new TalkgroupButton(tg, priority, listWidget_);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    b->setToolTip(tr("Switch to TG %1. Right-click to mute.").arg(tg));
    connect(OmarchyTheme::instance(), &OmarchyTheme::changed, b, &QWidget::updateGeometry);
    connect(b, &TalkgroupButton::clicked, this, [this, tg] {
        if (core_) tg_select(&core_->tg, tg);
    });
    connect(b, &TalkgroupButton::muteRequested, this, [this](quint32 which) {
        if (core_ && which != 0) tg_toggle_mute(&core_->tg, which);
    });
    connect(b, &TalkgroupButton::qsyRequested, this, [this] {
        if (core_) app_request_qsy(core_, 0);
    });
    return b;
}

void Sidebar::dropQsyButton() {
    if (!qsyButton_) return;
    listLayout_->removeWidget(qsyButton_);
    qsyButton_->hide();
    qsyButton_->deleteLater();
    qsyButton_ = nullptr;
}

// A QSY talkgroup that is not switchable gets a button of its own at the
// end of the list for as long as it is selected.
void Sidebar::refreshQsyButton() {
    const rlv_tgstate &st = core_->tg;
    const uint32_t tg = st.qsy_tg;
    const bool listed = std::any_of(configOrder_.cbegin(), configOrder_.cend(),
                                    [tg](const TalkgroupButton *b) { return b->tg() == tg; });
    if (qsyButton_ && (tg == 0 || listed || qsyButton_->tg() != tg)) dropQsyButton();
    if (tg == 0 || listed) return;
    if (!qsyButton_) {
        qsyButton_ = makeButton(tg, -1);
        qsyButton_->setToolTip(
            tr("TG %1: the reflector moved the QSO here. Right-click to mute.").arg(tg));
        qsyButton_->setQsy(true);
    }
    // Last in the list, before the trailing stretch.
    if (listLayout_->indexOf(qsyButton_) != listLayout_->count() - 2) {
        listLayout_->removeWidget(qsyButton_);
        listLayout_->insertWidget(listLayout_->count() - 1, qsyButton_);
    }
    if (!qsyButton_->isChecked()) qsyButton_->setChecked(true);
    qsyButton_->setMuted(tg_is_muted(&st, tg));
    const rlv_talker *t = tg_find_talker(&st, tg);
    qsyButton_->setTalker(t ? fixedText(t->call, sizeof t->call) : QString());
}

void Sidebar::applyOrder(bool byLastHeard) {
    QList<TalkgroupButton *> order = configOrder_;
    if (byLastHeard)
        std::stable_sort(order.begin(), order.end(), [](TalkgroupButton *a, TalkgroupButton *b) {
            return a->lastHeard() > b->lastHeard();
        });
    if (order == buttons_) return;
    // Never move a button out from under the pointer: wait until it leaves.
    for (TalkgroupButton *b : std::as_const(buttons_))
        if (b->hovered() || b->isDown()) return;
    buttons_ = order;
    for (TalkgroupButton *b : std::as_const(buttons_))
        listLayout_->removeWidget(b);
    for (int i = 0; i < buttons_.size(); ++i)
        listLayout_->insertWidget(i, buttons_[i]);
}

void Sidebar::refresh(int64_t now) {
    if (!core_) return;
    const rlv_tgstate &st = core_->tg;
    const rlv_config *cfg = core_->cfg;

    const QString headline = app_link_state(core_) == 2
                                 ? (st.selected ? tr("TG %1").arg(st.selected) : tr("Monitor"))
                                 : QStringLiteral("—");
    if (headline_->text() != headline) headline_->setText(headline);

    const bool locked = st.locked != 0;
    // A click toggles the button locally; the core's flag decides.
    if (!lockShownValid_ || locked != lockShown_ || lockButton_->isChecked() != locked) {
        lockShownValid_ = true;
        lockShown_ = locked;
        const QSignalBlocker block(lockButton_);
        lockButton_->setChecked(locked);
        setLockState(locked);
    }

    if (now < st.moved_until_ms && st.moved_from != 0) {
        const QString hint = tr("Moved from TG %1").arg(st.moved_from);
        if (movedHint_->text() != hint) movedHint_->setText(hint);
        if (movedHint_->isHidden()) movedHint_->show();
    } else if (!movedHint_->isHidden()) {
        movedHint_->hide();
    }

    for (TalkgroupButton *b : std::as_const(buttons_)) {
        const uint32_t tg = b->tg();
        if (b->isChecked() != (tg == st.selected)) b->setChecked(tg == st.selected);
        b->setMuted(tg_is_muted(&st, tg));
        b->setQsy(tg == st.qsy_tg);
        const rlv_talker *t = tg_find_talker(&st, tg);
        b->setTalker(t ? fixedText(t->call, sizeof t->call) : QString());
        const int slot = tg_heard_slot(cfg, tg);
        b->setLastHeard(slot >= 0 ? st.last_heard_ms[slot] : 0);
        b->setAgeText(formatButtonAge(b->lastHeard(), now), spokenButtonAge(b->lastHeard(), now));
    }
    applyOrder(strcmp(cfg->tg_order, "lastheard") == 0);
    refreshQsyButton();

    if (!volumeSlider_->isSliderDown()) {
        const int volume = std::clamp(core_->output_volume_pct, 0, 100);
        if (volumeSlider_->value() != volume) {
            const QSignalBlocker block(volumeSlider_);
            volumeSlider_->setValue(volume);
        }
    }

    const bool muted = core_->output_muted != 0;
    if (!mutedShownValid_ || muted != mutedShown_ || muteButton_->isChecked() != muted) {
        mutedShownValid_ = true;
        mutedShown_ = muted;
        const QSignalBlocker block(muteButton_);
        muteButton_->setChecked(muted);
        setMuteState(muted);
    }
}

bool Sidebar::stepMeters(float micInput, float speakerInput) {
    stepMeter(micMeter, heldMic, micInput);
    stepMeter(speakerMeter, heldSpeaker, speakerInput);
    return heldMic == 0.0f && heldSpeaker == 0.0f && micMeter->atRest() && speakerMeter->atRest();
}
