/*
 * Keeps a sorted copy of the station list and shows the part of it that matches the filter field.
 * New lists through setStations() and edits to the filter both end in refill(), which works out
 * the visible rows and the count line from calls, live and the filter text. The list widget is
 * touched only when its rows would differ, so the cursor stays put while the same stations are
 * shown.
 */
#include "ui/station_list.h"

#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

StationListDialog::StationListDialog(QWidget *parent) : QDialog(parent) {
    setWindowTitle(tr("Stations on the reflector"));
    setObjectName(QStringLiteral("stationList"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(scaledPx(8));

    filter = new QLineEdit(this);
    filter->setObjectName(QStringLiteral("stationFilter"));
    filter->setPlaceholderText(tr("Filter call signs"));
    filter->setAccessibleName(tr("Filter call signs"));
    filter->setClearButtonEnabled(true);
    // Lets eventFilter() see the field's key presses before the field does.
    filter->installEventFilter(this);
    connect(filter, &QLineEdit::textChanged, this, &StationListDialog::refill);

    listWidget = new QListWidget(this);
    listWidget->setObjectName(QStringLiteral("stations"));
    listWidget->setAccessibleName(tr("Stations"));
    listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    listWidget->setUniformItemSizes(true);

    countLabel = new QLabel(this);
    setRole(countLabel, QStringLiteral("dim"));
    countLabel->setObjectName(QStringLiteral("stationCount"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    column->addWidget(filter);
    column->addWidget(listWidget, 1);
    column->addWidget(countLabel);
    column->addWidget(buttons);
    resize(scaledPx(300), scaledPx(420));
    // Comes last because refill() uses the filter, the list and the count label; it fills in the
    // "not logged in" text before any list has arrived.
    refill();
}

void StationListDialog::setStations(const QStringList &next, bool nowLive) {
    QStringList sorted = next;
    // Calls that differ only in case are ordered by the exact comparison, so "AB1" comes before
    // "ab1". Without that tie-break the same stations arriving in another order could sort
    // differently and pass for a change.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    if (sorted == calls && nowLive == live) return;
    calls = sorted;
    live = nowLive;
    refill();
}

// Reads the rows back from the widget, which lets refill() compare against what is really on
// display.
QStringList StationListDialog::shownCalls() const {
    QStringList out;
    for (int i = 0; i < listWidget->count(); ++i)
        out << listWidget->item(i)->text();
    return out;
}

QString StationListDialog::countText() const {
    return countLabel->text();
}

void StationListDialog::refill() {
    const QString wanted = filter->text().trimmed();
    // The text is copied because clear() deletes the items; the pointer would not outlive it.
    const QString current =
        listWidget->currentItem() ? listWidget->currentItem()->text() : QString();
    QStringList shown;
    if (live) {
        for (const QString &call : calls)
            if (wanted.isEmpty() || call.contains(wanted, Qt::CaseInsensitive)) shown << call;
    }
    // Leaving an unchanged list alone also keeps its scroll position while one types.
    if (shown != shownCalls()) {
        listWidget->clear();
        listWidget->addItems(shown);
        // The station that had the cursor keeps it when it is still listed.
        const QList<QListWidgetItem *> again =
            current.isEmpty() ? QList<QListWidgetItem *>()
                              : listWidget->findItems(current, Qt::MatchExactly);
        if (!again.isEmpty()) listWidget->setCurrentItem(again.first());
    }
    // The total counts all calls, not the matches: with 12 stations and 3 matches the line reads
    // "3 of 12 stations". tr() fills in %n and picks the plural, arg() fills in %1.
    QString count;
    if (!live)
        count = tr("Not logged in to a reflector");
    else if (wanted.isEmpty())
        count = calls.size() == 1 ? tr("1 station") : tr("%n stations", nullptr, (int)calls.size());
    else if (calls.size() == 1)
        count = tr("%1 of 1 station").arg(shown.size());
    else
        count = tr("%1 of %n stations", nullptr, (int)calls.size()).arg(shown.size());
    countLabel->setText(count);
    listWidget->setAccessibleDescription(count);
}

// Returning true keeps the key from the field. With an empty list the key takes its normal way, so
// the focus does not land where there is nothing to choose.
bool StationListDialog::eventFilter(QObject *watched, QEvent *event) {
    // Down from the filter goes into the list.
    if (watched == filter && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && listWidget->count() > 0) {
        listWidget->setFocus(Qt::TabFocusReason);
        // A row that already has the cursor keeps it; the first row is just the fallback.
        if (!listWidget->currentItem()) listWidget->setCurrentRow(0);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
