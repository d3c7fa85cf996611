#include "ui/talkgroup_button.h"

#include "theme/colour_parse.h"
#include "theme/contrast.h"
#include "theme/omarchy_theme.h"
#include "theme/tokens.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// A five-pointed star of outer radius r around `centre`, first point up.
QPolygonF starPolygon(QPointF centre, qreal r) {
    QPolygonF star;
    for (int j = 0; j < 10; ++j) {
        const qreal angle = j * M_PI / 5.0 - M_PI / 2.0;
        const qreal radius = (j % 2 == 0) ? r : 0.42 * r;
        star << QPointF(centre.x() + radius * std::cos(angle),
                        centre.y() + radius * std::sin(angle));
    }
    return star;
}

} // namespace

TalkgroupButton::TalkgroupButton(uint32_t tg, int32_t priority, QWidget *parent)
    : QAbstractButton(parent), tg_(tg), priority_(priority) {
    setAttribute(Qt::WA_Hover, true);
    updateAccessibleText();
}

bool TalkgroupButton::setMuted(bool muted) {
    if (muted == muted_) return false;
    muted_ = muted;
    updateAccessibleText();
    update();
    return true;
}

bool TalkgroupButton::setQsy(bool qsy) {
    if (qsy == qsy_) return false;
    qsy_ = qsy;
    updateAccessibleText();
    update();
    return true;
}

bool TalkgroupButton::setTalker(const QString &call) {
    if (call == talker_) return false;
    talker_ = call;
    updateAccessibleText();
    update();
    return true;
}

bool TalkgroupButton::setLastHeard(int64_t ms) {
    if (ms == lastHeard_) return false;
    lastHeard_ = ms;
    update();
    return true;
}

bool TalkgroupButton::setAgeText(const QString &text, const QString &spoken) {
    if (text == ageText_ && spoken == spokenAge_) return false;
    const bool repaint = text != ageText_;
    ageText_ = text;
    spokenAge_ = spoken;
    updateAccessibleText();
    if (repaint) update();
    return repaint;
}

void TalkgroupButton::updateAccessibleText() {
    // A list of facts; each is one text, the separator is a text of its own.
    QStringList facts{tr("TG %1").arg(tg_)};
    if (priority_ > 0) facts << tr("priority %1").arg(priority_);
    if (muted_) facts << tr("muted");
    if (qsy_) facts << tr("moved here by a QSY");
    if (!talker_.isEmpty()) facts << tr("%1 talking").arg(talker_);
    const QString name = facts.join(tr(", ", "separator between the facts of a button's name"));
    QString description;
    if (ageText_.isEmpty())
        description = tr("Not heard yet.");
    else
        description = tr("Last heard %1.").arg(spokenAge_.isEmpty() ? ageText_ : spokenAge_);
    if (accessibleName() != name) setAccessibleName(name);
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

QSize TalkgroupButton::sizeHint() const {
    return {scaledPx(180), scaledPx(40)};
}

void TalkgroupButton::enterEvent(QEnterEvent *event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TalkgroupButton::leaveEvent(QEvent *event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TalkgroupButton::contextMenuEvent(QContextMenuEvent *event) {
    QMenu menu(this);
    QAction *action =
        menu.addAction(muted_ ? tr("Unmute TG %1").arg(tg_) : tr("Mute TG %1").arg(tg_));
    QAction *qsy = menu.addAction(tr("Move this QSO to a free talkgroup"));
    qsy->setEnabled(isChecked());
    QAction *chosen = menu.exec(event->globalPos());
    if (chosen == action) emit muteRequested(tg_);
    if (chosen == qsy) emit qsyRequested(tg_);
}

void TalkgroupButton::paintEvent(QPaintEvent *) {
    const ThemeRecord &theme = OmarchyTheme::instance()->record();
    const QColor &fg = theme.foreground;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // Frame and fill.
    const QRectF frame(0.5, 0.5, width() - 1.0, height() - 1.0);
    QPainterPath path;
    path.addRoundedRect(frame, theme.cornerRadius, theme.cornerRadius);
    const int pad = scaledPx(8);
    const bool checked = isChecked();
    const bool down = isDown();
    if (down)
        p.fillPath(path, withAlpha(fg, theme.pressedFillAlpha));
    else if (hovered_)
        p.fillPath(path, withAlpha(fg, theme.hoverFillAlpha));
    else if (checked)
        p.fillPath(path, withAlpha(fg, theme.selectedFillAlpha));
    if (checked && (hovered_ || down))
        p.fillPath(path, withAlpha(fg, theme.selectedFillAlpha - theme.hoverFillAlpha));

    if (hasFocus() || hovered_) {
        p.setPen(
            QPen(hasFocus() ? theme.activeBorder : withAlpha(fg, theme.hoverBorderAlpha), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setPen(Qt::NoPen);

    // Legible on the button's fill in any theme; a muted talkgroup is
    // dimmer but still readable.
    const QColor &bg = theme.background;
    const QList<QColor> under = controlBackgrounds(theme);
    QColor titleColour = withContrast(checked ? theme.menuSelectedText : fg, under, kTextContrast);
    const QColor dimColour = withContrast(mixColour(bg, titleColour, 0.62), under, kTextContrast);
    if (muted_) titleColour = dimColour;

    // Title.
    QFont titleFont = themeFont(QStringLiteral("body"), checked);
    titleFont.setStrikeOut(muted_);
    const QFontMetricsF titleMetrics(titleFont);
    const QString title = tr("TG %1").arg(tg_);
    // The two lines sit 4 and 6 design pixels from the edges. When the
    // spacing is scaled up further than the fonts (spacing.scale above 1
    // with the base font size kept), that would leave the second line
    // closer to the next button's title than to its own: the lines then
    // keep the distances the fonts call for and the block is centred.
    const qreal fontScale = roleSize(QStringLiteral("body")) / 12.0;
    const qreal unit = scaledPx(100) / 100.0;
    const qreal tight = std::min(unit, fontScale) / unit; // 1 when spacing follows the fonts
    const qreal block = height() * tight;
    const qreal top = (height() - block) / 2.0;
    const qreal baseline = top + scaledPx(4) * tight + titleMetrics.ascent();
    p.setFont(titleFont);
    p.setPen(titleColour);
    p.drawText(QPointF(pad, baseline), title);
    p.setPen(Qt::NoPen);

    // Priority stars.
    if (priority_ > 0) {
        const qreal r = scaledPx(5);
        const qreal cy = baseline - titleMetrics.xHeight() / 2.0 - 1.0;
        qreal left = pad + titleMetrics.horizontalAdvance(title) + scaledPx(6);
        p.setBrush(priorityStarColour(theme, muted_));
        for (int i = 0; i < priority_; ++i, left += scaledPx(12))
            p.drawPolygon(starPolygon(QPointF(left + r, cy), r));
    }

    // Live dot.
    if (!talker_.isEmpty()) {
        const qreal ro = scaledPx(6);
        const QPointF centre(width() - pad - ro, top + (ro + scaledPx(6)) * tight);
        p.setBrush(theme.background);
        p.drawEllipse(centre, ro, ro);
        const qreal ri = scaledPx(4);
        p.setBrush(theme.green);
        p.drawEllipse(centre, ri, ri);
    }

    // Second line: the talker, else the QSY mark or the age.
    const QFont captionFont = themeFont(QStringLiteral("caption"));
    const QFontMetricsF captionMetrics(captionFont);
    const qreal line2 = top + block - scaledPx(6) * tight;
    // A muted talkgroup says so in words (a cross would read as "remove").
    QString text = !talker_.isEmpty() ? talker_ : qsy_ ? tr("QSY") : ageText_;
    if (muted_) text = text.isEmpty() ? tr("muted") : tr("muted · %1").arg(text);
    if (!text.isEmpty()) {
        const qreal room = width() - 2.0 * pad;
        p.setFont(captionFont);
        p.setPen(talker_.isEmpty() || muted_ ? dimColour : titleColour);
        p.drawText(QPointF(pad, line2), captionMetrics.elidedText(text, Qt::ElideRight, room));
        p.setPen(Qt::NoPen);
    }
}
