/*
 * Runs a microphone check through Station and shows its outcome as a headline, detail lines and a
 * bar plot. start() notes the current result count, asks the station to begin and starts a timer;
 * each tick calls follow(), which takes a fresh copy of the station's state. A changed count sends
 * the new result to showResult(), which fills both labels and hands the plot its own copy to
 * paint. The timer stops and the button comes back once the station reports a state other than 1,
 * 2 or 3.
 */
#include "prefs/audio_check_dialog.h"

#include "prefs/dialog_parts.h"
#include "shell/station.h"
#include "theme/widget_props.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace prefs_parts;

namespace {

// Bottom of the plot's scale and, negated, its length, so it has to stay below zero: y_of()
// divides by it.
constexpr float kFloorDb = -60.0f;

} // namespace

AudioCheckPlot::AudioCheckPlot(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("audioCheckPlot"));
    setMinimumHeight(90);
}

// Keeps a copy, so the caller's result may go away before the repaint that update() queues. From
// here on have_ makes the painter use the result's own target.
void AudioCheckPlot::setResult(const Station::AudioCheckResult &result) {
    result_ = result;
    have_ = true;
    update();
}

QSize AudioCheckPlot::sizeHint() const {
    return {420, 130};
}

// Paints back to front: background, target band, bars, target line, its label, frame. Each step
// covers part of the earlier ones, so the order matters.
void AudioCheckPlot::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPalette pal = palette();
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.fillRect(area, pal.color(QPalette::Base));
    auto y_of = [&](float db) {
        // Maps the floor to 0 and 0 dB to 1: -15 dB gives 45 / 60 = 0.75, three quarters up. The
        // clamp keeps levels outside the scale inside the plot.
        const float t = std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f);
        return area.bottom() - t * area.height();
    };
    // The target band: what counts as good around the target.
    const float target = have_ ? result_.targetDb : -10.5f;
    QColor band = pal.color(QPalette::Highlight);
    band.setAlphaF(0.35);
    // loudDb and quietDb are distances from the target, not levels. With a target of -10.5, 3 and
    // 6 would shade -7.5 down to -16.5. Since y grows downwards, the louder edge is the
    // rectangle's top and the height is quiet edge minus loud edge.
    p.fillRect(QRectF(area.left(), y_of(target + result_.loudDb), area.width(),
                      y_of(target - result_.quietDb) - y_of(target + result_.loudDb)),
               band);
    if (have_ && !result_.frameDb.isEmpty()) {
        // The width comes from the frames of a whole check, so a shorter result fills only the
        // left part. 300 frames on 418 pixels get about 1.39 each; less the 0.5 gap that is 0.89,
        // which the minimum below raises to 1. The max() here prevents a division by zero.
        const qreal w = area.width() / std::max(result_.framesInCheck, 1);
        QColor speech = pal.color(QPalette::Text);
        QColor rest = pal.color(QPalette::PlaceholderText);
        // speech is read with the same index, so it must hold at least as many entries as frameDb.
        for (int f = 0; f < result_.frameDb.size(); ++f) {
            const qreal top = y_of(result_.frameDb[f]);
            p.fillRect(QRectF(area.left() + f * w, top, std::max<qreal>(w - 0.5, 1.0),
                              area.bottom() - top),
                       result_.speech[f] ? speech : rest);
        }
    }
    QColor mark = pal.color(QPalette::Text);
    mark.setAlphaF(0.7);
    QPen line(mark);
    line.setStyle(Qt::DashLine);
    p.setPen(line);
    p.drawLine(QPointF(area.left(), y_of(target)), QPointF(area.right(), y_of(target)));
    // Over the bars: the target's line, named at its left end.
    const QString name = tr("target");
    const QRectF label(area.left() + 3, y_of(target) - fontMetrics().height() / 2.0,
                       fontMetrics().horizontalAdvance(name) + 6, fontMetrics().height());
    // Blanks the dashes and bars behind the word, so it has to come after the line and before the
    // text. The label is 6 pixels wider than its text, which leaves 3 on either side.
    p.fillRect(label, pal.color(QPalette::Base));
    p.setPen(pal.color(QPalette::Text));
    p.drawText(label, Qt::AlignCenter, name);
    p.setPen(pal.color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
}

// Builds the widgets and leaves the timer stopped; a check begins with start(), from the caller or
// the button. The widgets are children of the dialog, which deletes them.
AudioCheckDialog::AudioCheckDialog(Station *station, QWidget *parent)
    : QDialog(parent), station_(station) {
    setObjectName(QStringLiteral("audioCheckDialog"));
    setWindowTitle(tr("Check my audio"));
    auto *layout = new QVBoxLayout(this);
    verdict_ = new QLabel(this);
    verdict_->setObjectName(QStringLiteral("audioCheckVerdict"));
    setRole(verdict_, QStringLiteral("headline"));
    verdict_->setWordWrap(true);
    layout->addWidget(verdict_);
    plot_ = new AudioCheckPlot(this);
    plot_->setAccessibleName(tr("Level over time, with the target band"));
    layout->addWidget(plot_, 1);
    details_ = makeHint(QString(), this);
    details_->setObjectName(QStringLiteral("audioCheckDetails"));
    layout->addWidget(details_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role neither accepts nor rejects, so the dialog stays open when this is pressed.
    again_ = buttons->addButton(tr("Check again"), QDialogButtonBox::ActionRole);
    again_->setObjectName(QStringLiteral("audioCheckAgain"));
    connect(again_, &QPushButton::clicked, this, &AudioCheckDialog::start);
    // Close carries the reject role, so it arrives as rejected and not as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &AudioCheckDialog::follow);
    verdict_->setText(tr("Speak as you would on the air."));
    details_->setText(tr("The check records six seconds from your microphone with the "
                         "transmitter off, sends it through the same processing and codec as "
                         "a transmission, and plays it back."));
}

void AudioCheckDialog::start() {
    if (!station_) return;
    // Taken before the check begins, so that follow() can tell its result from one left by an
    // earlier check.
    seen_ = station_->audioCheck().results;
    // On refusal the button stays enabled for another try, and the plot keeps the result it had.
    if (!station_->startAudioCheck()) {
        setTone(verdict_, QStringLiteral("warn"));
        verdict_->setText(tr("The check cannot run now."));
        details_->setText(tr("The microphone is transmitting or not available."));
        return;
    }
    again_->setEnabled(false);
    setTone(verdict_, QString());
    // The timer starts before the direct call because follow() may stop it at once if the check is
    // already over. The call itself shows the first text without waiting 200 ms.
    timer_->start();
    follow();
}

// Needs a non-null station_; start() returns before starting the timer when there is none.
void AudioCheckDialog::follow() {
    const Station::AudioCheck c = station_->audioCheck();
    // Compares for difference, not for greater, so a counter that wraps round still counts as new.
    // Updating seen_ shows each result once, not at every tick.
    if (c.results != seen_) {
        seen_ = c.results;
        showResult(c.result);
    }
    switch (c.state) {
    case 1:
        // Held at 1 or more, so the last moments of recording do not read "0 s left".
        verdict_->setText(tr("Recording… speak as you would on the air (%1 s left).")
                              .arg(std::max(1, c.secondsLeft)));
        break;
    case 2:
        verdict_->setText(tr("Listening to it through the codec…"));
        break;
    case 3:
        break; // the verdict shows while it plays back
    // Any other state ends the polling. The result was handled above, so one that arrives together
    // with this state is still shown.
    default:
        timer_->stop();
        again_->setEnabled(true);
        break;
    }
}

// Works without a running check, since it touches neither the timer nor seen_.
void AudioCheckDialog::showResult(const Station::AudioCheckResult &r) {
    plot_->setResult(r);
    QString head;
    QString tone = QStringLiteral("ok");
    switch (r.level) {
    case Station::CheckLevel::Good:
        head = tr("Your audio is good.");
        break;
    case Station::CheckLevel::TooQuiet:
        head = tr("Your audio is too quiet.");
        tone = QStringLiteral("warn");
        break;
    case Station::CheckLevel::TooLoud:
        head = tr("Your audio is too loud.");
        tone = QStringLiteral("warn");
        break;
    default:
        head = tr("Too quiet: no speech was heard.");
        tone = QStringLiteral("warn");
        break;
    }
    // Clipping is judged apart from the level and overrides its tone: a good level with clipping
    // reads "Your audio is good. It clipped." in the error tone.
    if (r.clipped > 0) {
        head += QLatin1Char(' ') + tr("It clipped.");
        tone = QStringLiteral("error");
    }
    setTone(verdict_, tone);
    verdict_->setText(head);

    QStringList lines;
    const auto db = [](float v) { return QString::number(v, 'f', 1); };
    // Without speech, speechDb is left out here and in the noise line below, where the distance to
    // speech would mean nothing.
    if (r.level != Station::CheckLevel::NoSpeech)
        lines << tr("Speech %1 dBFS; the target is %2 dBFS.").arg(db(r.speechDb), db(r.targetDb));
    else
        lines << tr("The target is %1 dBFS.").arg(db(r.targetDb));
    // Noise at or below -100 gets no line. Otherwise speech at -20.0 and noise at -55.5 read as
    // 35.5 dB below.
    if (r.noiseDb > -100.0f) {
        if (r.level != Station::CheckLevel::NoSpeech)
            lines << tr("Noise between words %1 dBFS, %2 dB below your speech.")
                         .arg(db(r.noiseDb), db(r.speechDb - r.noiseDb));
        else
            lines << tr("Noise %1 dBFS.").arg(db(r.noiseDb));
    }
    // Singular and plural apart, as elsewhere; %n takes the language's
    // plural form.
    if (r.clipped == 1)
        lines << tr("The microphone reached full scale once: lower the input gain or the "
                    "microphone's own level.");
    else if (r.clipped > 1)
        lines << tr("The microphone reached full scale %n times: lower the input gain or the "
                    "microphone's own level.",
                    nullptr, r.clipped);
    if (r.noisy) lines << tr("That is noisy: try stronger noise suppression or a quieter room.");
    if (r.level == Station::CheckLevel::TooQuiet || r.level == Station::CheckLevel::NoSpeech)
        lines << tr("Speak up, move closer to the microphone or raise the input gain.");
    if (r.level == Station::CheckLevel::TooLoud) lines << tr("Lower the input gain.");
    details_->setText(lines.join(QLatin1Char('\n')));
}
