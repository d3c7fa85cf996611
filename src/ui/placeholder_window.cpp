#include "placeholder_window.h"

#include "app.h"
#include "gui_log.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

PlaceholderWindow::PlaceholderWindow(rlv_app *core, QWidget *parent) : QWidget(parent), core_(core) {
    setWindowTitle(tr("Relvane"));
    auto *layout = new QVBoxLayout(this);
    state_ = new QLabel(this);
    config_ = new QLabel(this);
    config_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    log_ = new QPlainTextEdit(this);
    log_->setReadOnly(true);
    log_->setMaximumBlockCount(500);
    layout->addWidget(state_);
    layout->addWidget(config_);
    layout->addWidget(log_, 1);
    resize(720, 420);
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &PlaceholderWindow::refreshLog);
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
    const quint64 gen = gui_log_generation();
    if (gen == log_seen_) return;
    log_seen_ = gen;
    QStringList lines;
    for (const GuiLogEntry &e : gui_log_snapshot(500)) lines << e.line;
    log_->setPlainText(lines.join(QLatin1Char('\n')));
    log_->moveCursor(QTextCursor::End);
}
