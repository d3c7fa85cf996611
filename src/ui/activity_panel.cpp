#include "ui/activity_panel.h"

#include "core/app.h"
#include "talkgroups/tg_state.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/clickable_row.h"
#include "ui/time_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstring>

namespace {

QString fixedText(const char *text, size_t size) {
    return QString::fromUtf8(text, (qsizetype)strnlen(text, size));
}

QLabel *makeLabel(const QString &text, const char *role, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    setRole(label, QString::fromLatin1(role));
    return label;
}

void showOnly(QWidget *w, bool visible) {
    if (w->isHidden() == visible) w->setVisible(visible);
}

void setTextIfChanged(QLabel *label, const QString &text) {
    if (label->text() != text) label->setText(text);
}

} // namespace

ActivityPanel::ActivityPanel(rlv_app *core, QWidget *parent) : QWidget(parent), core_(core) {
    // The sections scroll, so a long history never stretches the window.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget(scroll);
    scroll->setWidget(content_);
    outer->addWidget(scroll);

    auto *column = new QVBoxLayout(content_);
    const int margin = scaledPx(12);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(scaledPx(4));

    auto *head = new QHBoxLayout;
    head->setSpacing(scaledPx(6));
    activeHeader_ = makeLabel(tr("Active"), "section", content_);
    badge_ = makeLabel(QString(), "badge", content_);
    badge_->hide();
    head->addWidget(activeHeader_);
    head->addWidget(badge_);
    head->addStretch(1);
    column->addLayout(head);

    activeLayout_ = new QVBoxLayout;
    activeLayout_->setContentsMargins(0, 0, 0, 0);
    activeLayout_->setSpacing(scaledPx(2));
    column->addLayout(activeLayout_);
    activeEmpty_ = makeLabel(tr("Not connected"), "empty", content_);
    activeEmpty_->setAlignment(Qt::AlignCenter);
    column->addWidget(activeEmpty_);

    column->addSpacing(scaledPx(12));
    recentHeader_ = makeLabel(tr("Recent"), "section", content_);
    column->addWidget(recentHeader_);
    recentLayout_ = new QVBoxLayout;
    recentLayout_->setContentsMargins(0, 0, 0, 0);
    recentLayout_->setSpacing(scaledPx(2));
    column->addLayout(recentLayout_);
    recentEmpty_ = makeLabel(tr("Nothing heard yet"), "empty", content_);
    recentEmpty_->setAlignment(Qt::AlignCenter);
    column->addWidget(recentEmpty_);
    column->addStretch(1);
}

ActivityPanel::RowEntry ActivityPanel::makeRow(const QString &callsign, uint32_t tg, bool live,
                                               int64_t since) {
    auto *row = new ClickableRow(tg, content_);
    row->setCursor(Qt::PointingHandCursor);
    row->setAttribute(Qt::WA_StyledBackground, true);
    row->setAttribute(Qt::WA_Hover, true);
    row->setMouseTracking(true);
    setRole(row, QStringLiteral("row"));
    row->setToolTip(tr("Switch to TG %1").arg(tg));
    row->setAccessibleName(live ? tr("%1 talking on TG %2").arg(callsign).arg(tg)
                                : tr("%1 on TG %2").arg(callsign).arg(tg));
    row->onClick = [this, tg] {
        if (tg != 0) emit talkgroupChosen(tg);
    };

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(scaledPx(8), scaledPx(5), scaledPx(8), scaledPx(5));
    layout->setSpacing(scaledPx(8));
    auto *dot = makeLabel(QString(), "dot", row);
    setTone(dot, live ? QStringLiteral("ok") : QString());
    dot->setFixedSize(scaledPx(8), scaledPx(8));
    auto *call = makeLabel(callsign, "call", row);
    setStateFlag(call, "live", live);
    auto *chip = makeLabel(tr("TG %1").arg(tg), "chip", row);
    auto *time = makeLabel(QString(), "time", row);
    time->setMinimumWidth(scaledPx(52));
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(dot);
    layout->addWidget(call);
    layout->addWidget(chip);
    layout->addStretch(1);
    layout->addWidget(time);

    RowEntry entry;
    entry.widget = row;
    entry.timeLabel = time;
    entry.since = since;
    entry.live = live;
    return entry;
}

void ActivityPanel::setTimeText(RowEntry &row, const QString &text) {
    if (row.timeLabel->text() == text) return;
    row.timeLabel->setText(text);
    row.widget->setAccessibleDescription(text);
}

void ActivityPanel::dropRows(QList<RowEntry> &rows, QVBoxLayout *layout) {
    for (const RowEntry &r : std::as_const(rows)) {
        layout->removeWidget(r.widget);
        r.widget->hide();
        r.widget->deleteLater();
    }
    rows.clear();
}

void ActivityPanel::refreshActive(int64_t now) {
    if (!core_) return;
    const rlv_tgstate &st = core_->tg;
    QString signature;
    for (int i = 0; i < st.talker_count; ++i)
        signature += QStringLiteral("%1@%2,")
                         .arg(fixedText(st.talkers[i].call, sizeof st.talkers[i].call))
                         .arg(st.talkers[i].tg);
    if (signature != activeSignature_) {
        activeSignature_ = signature;
        dropRows(activeRows_, activeLayout_);
        for (int i = 0; i < st.talker_count; ++i) {
            const rlv_talker &t = st.talkers[i];
            RowEntry row = makeRow(fixedText(t.call, sizeof t.call), t.tg, true, t.start_ms);
            activeLayout_->addWidget(row.widget);
            activeRows_.append(row);
        }
        setTextIfChanged(badge_, QString::number(activeRows_.size()));
        showOnly(badge_, !activeRows_.isEmpty());
        showOnly(activeEmpty_, activeRows_.isEmpty());
    }
    setTextIfChanged(activeEmpty_,
                     app_link_state(core_) == 2 ? tr("No active traffic") : tr("Not connected"));
    for (RowEntry &row : activeRows_) {
        const int64_t seconds = (row.since == 0 || row.since > now) ? 0 : (now - row.since) / 1000;
        setTimeText(row, formatDuration(seconds));
    }
}

void ActivityPanel::refreshRecent(int64_t now) {
    if (!core_) return;
    const rlv_tgstate &st = core_->tg;
    QString signature;
    for (int i = 0; i < st.history_count; ++i)
        signature += QStringLiteral("%1@%2@%3,")
                         .arg(fixedText(st.history[i].call, sizeof st.history[i].call))
                         .arg(st.history[i].tg)
                         .arg(st.history[i].end_ms);
    if (signature != recentSignature_) {
        recentSignature_ = signature;
        dropRows(recentRows_, recentLayout_);
        for (int i = 0; i < st.history_count; ++i) {
            const rlv_heard &h = st.history[i];
            RowEntry row = makeRow(fixedText(h.call, sizeof h.call), h.tg, false, h.end_ms);
            recentLayout_->addWidget(row.widget);
            recentRows_.append(row);
        }
        showOnly(recentEmpty_, recentRows_.isEmpty());
    }
    for (RowEntry &row : recentRows_)
        setTimeText(row, formatRecentAge(row.since, now));
}
