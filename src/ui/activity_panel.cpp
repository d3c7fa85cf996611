/*
 * Shows who is talking now and who was heard last, as two lists of clickable rows in one scroll
 * area. showView takes a view and flags for the parts to refresh; it builds new rows, moves the
 * focus to them and only then drops the old ones. heardShown_ keeps the history last drawn, in
 * step with recentRows_, so that a new width or time zone can be applied without a new view. wide_
 * says whether rows stand as a table or a narrow list; makeRow builds the narrow form and shapeRow
 * changes a row between the two.
 */
#include "ui/activity_panel.h"

#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"
#include "ui/clickable_row.h"
#include "ui/plain_text.h"
#include "ui/time_text.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

QLabel *makeLabel(const QString &text, const char *role, QWidget *parent) {
    auto *label = asWritten(new QLabel(text, parent));
    setRole(label, QString::fromLatin1(role));
    return label;
}

// isHidden is the widget's own flag and stays meaningful while the whole panel is out of sight,
// when isVisible would be false for its children too. Equal values here mean that the state is not
// yet the wanted one.
void showOnly(QWidget *w, bool visible) {
    if (w->isHidden() == visible) w->setVisible(visible);
}

void setTextIfChanged(QLabel *label, const QString &text) {
    if (label->text() != text) label->setText(text);
}

// The table's column widths while wide: call sign, talkgroup, overs, last
// length, clock time, age (scaled pixels).
constexpr int kColumnWidths[] = {170, 100, 80, 90, 110, 90};

// setFixedWidth sets both the minimum and the maximum, so going back to the narrow form has to
// lift both.
void setColumnWidth(QWidget *w, int column, bool wide) {
    if (wide) {
        w->setFixedWidth(scaledPx(kColumnWidths[column]));
    } else {
        w->setMinimumWidth(0);
        w->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

} // namespace

ActivityPanel::ActivityPanel(QWidget *parent) : QWidget(parent) {
    // The sections scroll, so a long history never stretches the window.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab visits the rows, which scroll into view
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // It asks for no height: a low window keeps its other parts first.
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    content_ = new QWidget(scroll);
    // A narrow column keeps a readable length: a call sign and its time stay
    // close (a wide panel shows a table instead, applyWidth).
    content_->setMaximumWidth(scaledPx(760));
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
    // The text matches the state before a first view; showView replaces it when the Link part is
    // given.
    activeEmpty_ = makeLabel(tr("Not connected"), "empty", content_);
    activeEmpty_->setAlignment(Qt::AlignCenter);
    column->addWidget(activeEmpty_);

    column->addSpacing(scaledPx(12));
    recentHeader_ = makeLabel(tr("Last heard"), "section", content_);
    column->addWidget(recentHeader_);
    // Above the table's header: the rows stay under their column names.
    replayLabel_ = makeLabel(QString(), "badge", content_);
    replayLabel_->setObjectName(QStringLiteral("replayLabel"));
    replayLabel_->hide();
    column->addWidget(replayLabel_);
    tableHeader_ = new QWidget(content_);
    tableHeader_->setObjectName(QStringLiteral("lastHeardHeader"));
    // Where scaledPx(8) is 8, the first heading starts at 8 + 1 + 8 + 8 = 25 px, the last 8 being
    // the space between dot and call sign. A change to the row margins or spacing in makeRow has
    // to be repeated here.
    auto *headerRow = new QHBoxLayout(tableHeader_);
    // Lined up with the rows' cells: their margin, border and dot.
    headerRow->setContentsMargins(scaledPx(8) + 1 + scaledPx(8) + scaledPx(8), 0, scaledPx(8), 0);
    headerRow->setSpacing(scaledPx(8));
    const QString names[] = {tr("Call sign"), tr("Talkgroup"), tr("Overs"),
                             tr("Last over"), tr("Time"),      tr("Ago")};
    // The index is shared by names and kColumnWidths, and shapeRow uses the same numbers for the
    // cells, so a new or moved column has to change in all these places.
    for (int i = 0; i < 6; ++i) {
        QLabel *cell = makeLabel(names[i], "caption", tableHeader_);
        setColumnWidth(cell, i, true);
        if (i >= 2) cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        headerRow->addWidget(cell);
        headerCells_ << cell;
    }
    headerRow->addStretch(1);
    tableHeader_->hide();
    column->addWidget(tableHeader_);
    recentLayout_ = new QVBoxLayout;
    recentLayout_->setContentsMargins(0, 0, 0, 0);
    recentLayout_->setSpacing(scaledPx(2));
    column->addLayout(recentLayout_);
    recentEmpty_ = makeLabel(tr("Nothing heard yet"), "empty", content_);
    recentEmpty_->setAlignment(Qt::AlignCenter);
    column->addWidget(recentEmpty_);
    column->addStretch(1);
}

// Builds a row in its narrow form and adds it to no layout; the caller shapes it if needed, places
// it and stores the entry. `since` is the start of the over for a talker and its end for a
// last-heard row. The time label stays empty until showTimes fills it.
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
    // The talkgroup is captured by value, as the row outlives the view it was built from.
    // Talkgroup 0 is no target, so a click on such a row sends nothing.
    row->onClick = [this, tg] {
        if (tg != 0) emit talkgroupChosen(tg);
    };

    // One line, and under it the facts of a last-heard row (never cut on a
    // narrow window).
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(scaledPx(8), scaledPx(5), scaledPx(8), scaledPx(5));
    lines->setSpacing(scaledPx(2));
    // shapeRow relies on this structure: the line is the first item of the row's layout, and its
    // items run dot, call sign, chip, gap, time, closing stretch. It finds the last one by
    // position, so nothing may be added after it.
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPx(8));
    lines->addLayout(layout);
    auto *dot = makeLabel(QString(), "dot", row);
    setTone(dot, live ? QStringLiteral("ok") : QString());
    dot->setFixedSize(scaledPx(8), scaledPx(8));
    auto *call = makeLabel(callsign, "call", row);
    setStateFlag(call, "live", live);
    auto *chip = makeLabel(tr("TG %1").arg(tg), "chip", row);
    auto *time = makeLabel(QString(), "time", row);
    time->setMinimumWidth(scaledPx(52));
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *gap = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layout->addWidget(dot);
    layout->addWidget(call);
    layout->addWidget(chip, 0, Qt::AlignVCenter); // its own height beside the row's controls
    layout->addItem(gap);
    layout->setStretch(layout->count() - 1, 1); // pushes the age to the right edge while narrow
    layout->addWidget(time);
    layout->addStretch(0); // takes the rest while wide

    RowEntry entry;
    entry.widget = row;
    entry.call = callsign;
    entry.timeLabel = time;
    entry.since = since;
    entry.live = live;
    entry.callLabel = call;
    entry.chipLabel = chip;
    entry.gap = gap;
    return entry;
}

void ActivityPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    applyWidth();
}

// Does work only when the width crosses the threshold, as reshaping touches each row. The panel's
// own width is compared, not that of content_, whose maximum changes below.
void ActivityPanel::applyWidth() {
    const bool nowWide = width() >= scaledPx(kTableWidth);
    if (nowWide == wide_) return;
    // Has to be set before the loops, because shapeRow reads it to know which form to give.
    wide_ = nowWide;
    content_->setMaximumWidth(wide_ ? QWIDGETSIZE_MAX : scaledPx(760));
    for (RowEntry &row : activeRows_)
        shapeRow(row, nullptr);
    for (int i = 0; i < recentRows_.size() && i < heardShown_.size(); ++i)
        shapeRow(recentRows_[i], &heardShown_[i]);
    showOnly(tableHeader_, wide_ && !recentRows_.isEmpty());
}

// Gives one row the form that wide_ asks for, in either direction. `heard` is the row's history
// entry, or null for a talker, who has no facts to show. For a last-heard row, facts and controls
// must already be set.
void ActivityPanel::shapeRow(RowEntry &row, const HeardStationView *heard) {
    // Wide: every cell at its column's width, the space after the last one;
    // the chip keeps its own width and the gap after it fills its column.
    auto *line = static_cast<QHBoxLayout *>(row.widget->layout()->itemAt(0)->layout());
    setColumnWidth(row.callLabel, 0, wide_);
    // A talker's row has no overs, length or clock time: it skips them.
    int chipRest = std::max(0, scaledPx(kColumnWidths[1]) - row.chipLabel->sizeHint().width());
    // Unscaled, with a chip 60 wide, a last-heard row gets a gap of 100 − 60 = 40. A talker's row
    // adds the three columns it skips with their spacing, 88 + 98 + 118 = 304, so its gap is 344
    // and its age still lands in the last column. A chip wider than its column counts as 0 rest,
    // not less.
    if (!heard)
        for (int c = 2; c <= 4; ++c)
            chipRest += scaledPx(kColumnWidths[c]) + line->spacing();
    row.gap->changeSize(wide_ ? chipRest : 0, 0,
                        wide_ ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Minimum);
    line->setStretch(line->indexOf(row.gap), wide_ ? 0 : 1);
    line->setStretch(line->count() - 1, wide_ ? 1 : 0);
    if (heard) {
        // The three cells are made the first time a last-heard row is shaped and are kept
        // afterwards, hidden while narrow. Each goes in just before the time label, which leaves
        // them in the order overs, length, clock time; i + 2 skips the call sign and talkgroup
        // columns.
        if (row.columns.isEmpty()) {
            for (int i = 0; i < 3; ++i) {
                QLabel *cell = makeLabel(QString(), "time", row.widget);
                cell->setObjectName(QStringLiteral("heardColumn"));
                cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                setColumnWidth(cell, i + 2, true);
                line->insertWidget(line->indexOf(row.timeLabel), cell);
                row.columns << cell;
            }
        }
        // The cells carry text only while shown: a narrow row reads as before.
        const QString texts[] = {QString::number(heard->overs), lengthText(*heard),
                                 clockText(*heard)};
        for (int i = 0; i < 3; ++i) {
            setTextIfChanged(row.columns[i], wide_ ? texts[i] : QString());
            showOnly(row.columns[i], wide_);
        }
        if (row.detail) showOnly(row.detail, !wide_);
        // The controls follow the facts: a wide row stays one line.
        for (QToolButton *button : std::as_const(row.controls)) {
            // `from` is the layout a button has to leave. A button not found there has already
            // moved, so shaping a row twice to the same form does not move it again. Both layouts
            // belong to the same row, so the button keeps its parent.
            QBoxLayout *from = wide_ ? row.facts : line;
            if (from->indexOf(button) < 0) continue;
            from->removeWidget(button);
            if (wide_)
                line->insertWidget(line->count() - 1, button); // before the closing stretch
            else
                row.facts->addWidget(button, 0, Qt::AlignTop);
        }
    }
    setColumnWidth(row.timeLabel, 5, wide_);
    // setColumnWidth has just set the minimum to 0, so the narrow minimum from makeRow is put
    // back.
    if (!wide_) row.timeLabel->setMinimumWidth(scaledPx(52));
    // A spacer's new size reaches no layout by itself: the row's hints
    // change, and the section it sits in must ask again.
    line->invalidate();
    row.widget->updateGeometry();
}

// The label and the accessible description change together, and an unchanged text touches neither.
void ActivityPanel::setTimeText(RowEntry &row, const QString &text) {
    if (row.timeLabel->text() == text) return;
    row.timeLabel->setText(text);
    row.widget->setAccessibleDescription(text);
}

// Rows leave the layout and the screen at once but are deleted later, since a row may be dropped
// while its own click or a button's signal is still being handled. Labels and buttons go with
// their row, so pointers kept from these entries must not be used afterwards.
void ActivityPanel::dropRows(QList<RowEntry> &rows, QVBoxLayout *layout) {
    for (const RowEntry &r : std::as_const(rows)) {
        layout->removeWidget(r.widget);
        r.widget->hide();
        r.widget->deleteLater();
    }
    rows.clear();
}

// Top to bottom as on screen, talkers first. The pointers hold until the rows are next rebuilt,
// which rowsChanged announces.
QList<QWidget *> ActivityPanel::tabChain() const {
    QList<QWidget *> chain;
    for (const RowEntry &r : activeRows_)
        chain << r.widget;
    for (const RowEntry &r : recentRows_)
        chain << r.widget;
    return chain;
}

// Notes which row has the focus, by call sign and place, because the widget itself may be about to
// go. The result has `any` false when the focus is outside the panel or on something in it that is
// not part of a row. It must be taken before a list is rebuilt, as it searches the current rows.
ActivityPanel::FocusedRow ActivityPanel::focusedRow() const {
    const QWidget *focus = QApplication::focusWidget();
    FocusedRow was;
    if (!focus || !isAncestorOf(focus)) return was;
    for (const QList<RowEntry> *rows : {&activeRows_, &recentRows_})
        for (qsizetype i = 0; i < rows->size(); ++i) {
            const RowEntry &r = rows->at(i);
            if (r.widget == focus || r.widget->isAncestorOf(focus))
                return {true, r.live, r.call, i};
        }
    return was;
}

// Picks the new row in four steps: the same call sign in the same list, the same call sign in the
// other list, the same place in the same list, then the first row of the other. The second step
// follows a talker whose over has ended into the history.
void ActivityPanel::refocus(const FocusedRow &was) {
    if (!was.any) return;
    const QList<RowEntry> &same = was.live ? activeRows_ : recentRows_;
    const QList<RowEntry> &other = was.live ? recentRows_ : activeRows_;
    ClickableRow *target = nullptr;
    for (const QList<RowEntry> *rows : {&same, &other}) {
        for (const RowEntry &r : *rows)
            if (r.call.compare(was.call, Qt::CaseInsensitive) == 0) {
                target = r.widget;
                break;
            }
        if (target) break;
    }
    // The place is held to the last row: index 3 in a list that now has three rows gives index 2.
    if (!target && !same.isEmpty()) target = same[std::min(was.index, same.size() - 1)].widget;
    if (!target && !other.isEmpty()) target = other.first().widget;
    if (!target) return; // no rows left: the focus moves on as Tab would
    target->show();      // new rows show on the next turn; the focus is wanted now
    target->setFocus(Qt::OtherFocusReason);
}

// Refreshes the parts named in `parts`; without a core in the view nothing changes. The order is
// fixed: note the focus, build the new rows, move the focus, drop the old rows.
void ActivityPanel::showView(const StationView &view, ViewParts parts, int64_t now) {
    if (!view.hasCore) return;
    const FocusedRow was = focusedRow();
    QList<RowEntry> oldActive, oldRecent;
    if (parts & ViewPart::Talkers) showActive(view, oldActive);
    // An equal history is not rebuilt. That covers an empty first history too, for which the
    // constructor has already set up the empty text.
    if ((parts & ViewPart::History) && view.lastHeard != heardShown_) showRecent(view, oldRecent);
    // The focus moves before the old rows go, so that it never passes
    // through another control on the way.
    refocus(was);
    dropRows(oldActive, activeLayout_);
    dropRows(oldRecent, recentLayout_);
    // Sent after the lists are settled, so a listener that calls tabChain gets the new rows. It
    // also goes out when the history part was given but proved equal.
    if (parts & (ViewPart::Talkers | ViewPart::History)) emit rowsChanged();
    if (parts & ViewPart::Audio) {
        const QString replay = replayText(view);
        setTextIfChanged(replayLabel_, replay);
        showOnly(replayLabel_, !replay.isEmpty());
    }
    if (parts & ViewPart::Link)
        setTextIfChanged(activeEmpty_, view.link == LinkState::Connected ? tr("No active traffic")
                                                                         : tr("Not connected"));
    // Runs whatever `parts` holds, so a call with no parts still moves the ages on. It comes last
    // because rows built above have no time text yet.
    showTimes(now);
}

// Hands the old rows to the caller and leaves them alive and in the layout; the new ones are added
// below them until dropRows takes the old ones out.
void ActivityPanel::showActive(const StationView &view, QList<RowEntry> &old) {
    old = std::exchange(activeRows_, {});
    for (const TalkerView &t : view.talkers) {
        RowEntry row = makeRow(t.call, t.tg, true, t.startMs);
        if (wide_) shapeRow(row, nullptr);
        activeLayout_->addWidget(row.widget);
        activeRows_.append(row);
    }
    setTextIfChanged(badge_, QString::number(activeRows_.size()));
    badge_->setAccessibleName(tr("%n talking", nullptr, (int)activeRows_.size()));
    showOnly(badge_, !activeRows_.isEmpty());
    showOnly(activeEmpty_, activeRows_.isEmpty());
}

// The clock time is written into a row when it is built, so a change of zone rebuilds the history
// from heardShown_. A view with nothing but lastHeard filled is enough, as showRecent reads no
// other field.
void ActivityPanel::setUtc(bool utc) {
    if (utc == utc_) return;
    utc_ = utc;
    StationView again;
    again.lastHeard = heardShown_;
    const FocusedRow was = focusedRow();
    QList<RowEntry> old;
    showRecent(again, old);
    refocus(was);
    dropRows(old, recentLayout_);
    emit rowsChanged();
}

// One over has its own string because, with no translation loaded, %n fills in the number but
// picks no plural form and would give "1 overs".
QString ActivityPanel::oversText(const HeardStationView &h) const {
    return h.overs == 1 ? tr("1 over") : tr("%n overs", nullptr, h.overs);
}

// Adding 500 before the division rounds: 2499 ms gives 2 s and 2500 ms gives 3 s. A length of 0 or
// less gives an empty text, which heardDetail leaves out.
QString ActivityPanel::lengthText(const HeardStationView &h) const {
    // To the nearest second: a 3 s over measured at 2.98 s reads 3s.
    return h.lastLengthMs > 0 ? formatDuration((h.lastLengthMs + 500) / 1000) : QString();
}

// An end time of 0 or less counts as unknown and gives an empty text. The UTC mark is added only
// in UTC mode; local time stands bare.
QString ActivityPanel::clockText(const HeardStationView &h) const {
    if (h.endUtcMs <= 0) return QString();
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(
        h.endUtcMs, utc_ ? QTimeZone::utc() : QTimeZone::systemTimeZone());
    return utc_ ? tr("%1 UTC").arg(end.toString(QStringLiteral("HH:mm")))
                : end.toString(QStringLiteral("HH:mm"));
}

// Gives, for example, "3 overs · 3s · 14:05". The number of overs is always there, while an
// unknown length or clock time is dropped along with its separator.
QString ActivityPanel::heardDetail(const HeardStationView &h) const {
    QStringList facts{oversText(h)};
    for (const QString &fact : {lengthText(h), clockText(h)})
        if (!fact.isEmpty()) facts << fact;
    return facts.join(QStringLiteral(" · "));
}

// An empty result means no replay, and showView hides the label on it.
QString ActivityPanel::replayText(const StationView &view) const {
    if (!view.replaying) return QString();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(
        view.replayUtcMs, utc_ ? QTimeZone::utc() : QTimeZone::systemTimeZone());
    const QString time = utc_ ? tr("%1 UTC").arg(start.toString(QStringLiteral("HH:mm")))
                              : start.toString(QStringLiteral("HH:mm"));
    return tr("Replay: %1 on TG %2, %3").arg(view.replayCall).arg(view.replayTg).arg(time);
}

// Rebuilds the history rows and, like showActive, passes the old ones back undeleted. heardShown_
// is replaced in the same go, since applyWidth pairs it with recentRows_ by index.
void ActivityPanel::showRecent(const StationView &view, QList<RowEntry> &old) {
    old = std::exchange(recentRows_, {});
    heardShown_ = view.lastHeard;
    for (const HeardStationView &h : view.lastHeard) {
        RowEntry row = makeRow(h.call, h.tg, false, h.endMs);
        auto *detail = makeLabel(heardDetail(h), "time", row.widget);
        detail->setObjectName(QStringLiteral("heardDetail"));
        detail->setIndent(scaledPx(16)); // under the call sign
        detail->setWordWrap(true);
        // The play and save controls: the station's last over again, or
        // to a file (kept for a quarter of an hour). The More menu does
        // both from the keyboard.
        const QString call = h.call;
        // Makes one of the two buttons; `asked` points to the signal to send, so both share this
        // code. The call sign is captured by value because `h` refers into the view, which may be
        // gone by the time of a click. The buttons take no focus, so Tab goes from row to row and
        // a click leaves the focus where it was.
        const auto control = [&](const char *name, char16_t glyph, const QString &tip,
                                 const QString &accessible,
                                 void (ActivityPanel::*asked)(const QString &)) {
            auto *button = new QToolButton(row.widget);
            button->setObjectName(QLatin1String(name));
            button->setText(QString(QChar(glyph)));
            button->setAutoRaise(true);
            button->setFocusPolicy(Qt::NoFocus);
            button->setToolTip(tipAsWritten(tip));
            button->setAccessibleName(accessible);
            connect(button, &QToolButton::clicked, this,
                    [this, call, asked] { emit(this->*asked)(call); });
            return button;
        };
        QToolButton *play =
            control("replayButton", u'\u25B6', tr("Play the last over of %1 again").arg(call),
                    tr("Play %1 again").arg(call), &ActivityPanel::replayRequested);
        QToolButton *save =
            control("saveButton", u'\u2913', tr("Save the last over of %1…").arg(call),
                    tr("Save the last over of %1").arg(call), &ActivityPanel::saveRequested);
        // On the line of the facts, which wraps: a narrow window cuts
        // nothing.
        auto *facts = new QHBoxLayout;
        facts->setContentsMargins(0, 0, 0, 0);
        facts->setSpacing(scaledPx(4));
        // The facts take all the spare width, which keeps the buttons at the right edge. Top
        // alignment holds them at the first line when the facts wrap.
        facts->addWidget(detail, 1);
        facts->addWidget(play, 0, Qt::AlignTop);
        facts->addWidget(save, 0, Qt::AlignTop);
        static_cast<QVBoxLayout *>(row.widget->layout())->addLayout(facts);
        row.detail = detail;
        row.facts = facts;
        row.controls = {play, save};
        // Has to follow the three assignments above: shapeRow hides the detail and takes the
        // buttons out of the facts layout. A narrow row is already in its final form.
        if (wide_) shapeRow(row, &h);
        // Replaces the shorter name from makeRow. The detail label keeps its full text even while
        // hidden in the table, so the name is the same in both forms.
        row.widget->setAccessibleName(
            tr("%1 on TG %2, %3").arg(h.call).arg(h.tg).arg(detail->text()));
        recentLayout_->addWidget(row.widget);
        recentRows_.append(row);
    }
    showOnly(recentEmpty_, recentRows_.isEmpty());
    showOnly(tableHeader_, wide_ && !recentRows_.isEmpty());
}

// A talker's time counts up from the start of the over, and a history row shows the age since its
// end. Both need `now` on the same clock as the stored times.
void ActivityPanel::showTimes(int64_t now) {
    for (RowEntry &row : activeRows_) {
        // A start that is unset or lies after `now` shows as 0 rather than a huge or negative
        // time. Otherwise whole seconds are cut, not rounded: from 10000 to 12999 ms gives 2.
        const int64_t seconds = (row.since == 0 || row.since > now) ? 0 : (now - row.since) / 1000;
        setTimeText(row, formatDuration(seconds));
    }
    for (RowEntry &row : recentRows_)
        setTimeText(row, formatRecentAge(row.since, now));
}
