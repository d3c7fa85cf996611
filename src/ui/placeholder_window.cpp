/*
 * Shows the link state, the configuration path and a log view that can be folded away. The log is
 * polled by a timer, while the link state is read only in the constructor and when onCoreChanged
 * is called. The core is held as a plain pointer that is not deleted here, and it may be null for
 * a window without one.
 */
#include "ui/placeholder_window.h"

#include "core/app.h"
#include "shell/gui_log.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

PlaceholderWindow::PlaceholderWindow(rlv_app *core, QWidget *parent)
    : QWidget(parent), core_(core) {
    setWindowTitle(tr("Relvane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *head = new QVBoxLayout;
    const int pad = scaledPx(12);
    head->setContentsMargins(pad, pad, pad, pad);
    head->setSpacing(scaledPx(4));
    auto *top = new QHBoxLayout;
    state_ = new QLabel(this);
    setRole(state_, QStringLiteral("headline"));
    auto *logButton = new QToolButton(this);
    logButton->setText(tr("Log"));
    logButton->setToolTip(tr("Show the log"));
    logButton->setCheckable(true);
    logButton->setChecked(true);
    logButton->setFocusPolicy(Qt::NoFocus);
    logButton->setCursor(Qt::PointingHandCursor);
    setRole(logButton, QStringLiteral("icon"));
    top->addWidget(state_, 1);
    top->addWidget(logButton);
    config_ = new QLabel(this);
    config_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setRole(config_, QStringLiteral("hint"));
    head->addLayout(top);
    head->addWidget(config_);
    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::NoFrame);
    setRole(rule, QStringLiteral("rule"));
    log_ = new QPlainTextEdit(this);
    log_->setReadOnly(true);
    log_->setMaximumBlockCount(500);
    log_->setFrameShape(QFrame::NoFrame);
    setRole(log_, QStringLiteral("log"));
    // Hiding the log does not stop its timer, so the text is current when it is shown again.
    connect(logButton, &QToolButton::toggled, log_, &QWidget::setVisible);
    layout->addLayout(head);
    layout->addWidget(rule);
    layout->addWidget(log_, 1);
    resize(scaledPx(720), scaledPx(420));
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &PlaceholderWindow::refreshLog);
    // Ten looks a second; refreshLog returns at once when nothing was logged.
    tick->start(100);
    onCoreChanged();
    refreshLog();
}

void PlaceholderWindow::setConfigPath(const QString &path) {
    config_->setText(tr("Configuration: %1").arg(path));
}

void PlaceholderWindow::onCoreChanged() {
    if (!core_) {
        state_->setText(tr("Window only — no reflector core"));
        return;
    }
    state_->setText(tr("Link: %1").arg(QLatin1String(app_state_word(app_link_state(core_)))));
}

void PlaceholderWindow::refreshLog() {
    // Read before the snapshot on purpose: a line logged between the two calls changes the
    // generation, so the next tick fetches again. Read afterwards, such a line could stay unseen
    // until another one came.
    const quint64 gen = gui_log_generation();
    if (gen == log_seen_) return;
    log_seen_ = gen;
    QStringList lines;
    // The limit matches the view's maximum block count, so a full snapshot of single-line entries
    // fits.
    for (const GuiLogEntry &e : gui_log_snapshot(500))
        lines << e.line;
    log_->setPlainText(lines.join(QLatin1Char('\n')));
    // setPlainText replaces everything and returns to the top, so the view is moved to the newest
    // line.
    log_->moveCursor(QTextCursor::End);
}
