// ActivityPanel: the middle of the main window. "Active" lists who is
// talking now with a running duration, "Last heard" one row per call sign
// with its last talkgroup, its overs, the last one's length, its clock time
// and its age, newest first. Clicking a row asks for its talkgroup through
// talkgroupChosen.
//
// A wide window shows "Last heard" as a table: call sign, talkgroup, overs,
// the last over's length, its clock time and its age in columns under a
// header; a narrow one puts the facts on a second line of each row.
//
// It shows the station's view: rows are rebuilt when the talkers or the
// history changed, and the window's clock moves their time labels. A row
// that has the keyboard focus hands it on to its rebuilt self.
#pragma once
#include "shell/station_view.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class ClickableRow;
class QHBoxLayout;
class QLabel;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;

class ActivityPanel : public QWidget {
    Q_OBJECT
  public:
    struct RowEntry {
        ClickableRow *widget = nullptr;
        QString call;
        QLabel *timeLabel = nullptr;
        int64_t since = 0; // talker start (Active) or over end (Recent), ms
        bool live = false; // an Active row
        QLabel *callLabel = nullptr;
        QLabel *chipLabel = nullptr;
        QSpacerItem *gap = nullptr; // between the facts and the time, while narrow
        QLabel *detail = nullptr;   // a last-heard row's facts, while narrow
        QList<QLabel *> columns;    // overs, last length, clock time, while wide
        // A last-heard row's play and save controls: on the line of its
        // facts while narrow, after its age while wide.
        QHBoxLayout *facts = nullptr;
        QList<QToolButton *> controls;
    };

    explicit ActivityPanel(QWidget *parent = nullptr);

    // Shows the `parts` of `view` that changed; `now` is the monotonic time
    // in milliseconds the time labels are measured against.
    void showView(const StationView &view, ViewParts parts, int64_t now);
    // Moves the time labels (the window's clock).
    void showTimes(int64_t now);

    // A row for the panel, parented to it but not yet in a layout.
    RowEntry makeRow(const QString &callsign, uint32_t tg, bool live, int64_t since);

    // Clock times of the last-heard list in UTC (what operators log) or in
    // local time.
    void setUtc(bool utc);
    bool utc() const { return utc_; }
    // "3 overs · 0:42 · 14:05 UTC": the facts of a last-heard row.
    QString heardDetail(const HeardStationView &h) const;
    // The facts one by one: "3 overs", "0:42" (empty when not known),
    // "14:05 UTC" (empty without a clock time).
    QString oversText(const HeardStationView &h) const;
    QString lengthText(const HeardStationView &h) const;
    QString clockText(const HeardStationView &h) const;

    // Wide enough for the last-heard table (from kTableWidth scaled pixels).
    bool wide() const { return wide_; }
    static constexpr int kTableWidth = 860;
    // "Replay: DL2XYZ on TG 91, 14:02" (in UTC or local time as the list);
    // empty while nothing plays again.
    QString replayText(const StationView &view) const;
    QLabel *replayLabel() const { return replayLabel_; }

    const QList<RowEntry> &activeRows() const { return activeRows_; }
    const QList<RowEntry> &recentRows() const { return recentRows_; }
    // The rows in the order Tab visits them.
    QList<QWidget *> tabChain() const;

  signals:
    void talkgroupChosen(quint32 tg);
    // A last-heard row's play control: that station's last over again.
    void replayRequested(const QString &call);
    // Its save control: that station's last over to a file.
    void saveRequested(const QString &call);
    // Rows were rebuilt (the tab order follows).
    void rowsChanged();

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    // The row that has the keyboard focus, to be found again among rebuilt
    // rows: its section, call sign and place.
    struct FocusedRow {
        bool any = false;
        bool live = false;
        QString call;
        qsizetype index = 0;
    };
    FocusedRow focusedRow() const;
    // Gives the focus to the rebuilt row of the same call sign (in the same
    // section first: a talker who stops moves to Last heard), else to the
    // row now in the same place.
    void refocus(const FocusedRow &was);
    void applyWidth();
    void shapeRow(RowEntry &row, const HeardStationView *heard);
    void setTimeText(RowEntry &row, const QString &text);
    void dropRows(QList<RowEntry> &rows, QVBoxLayout *layout);
    // Rebuild a section; its old rows go to `old`, to be dropped once the
    // focus has moved to a new one.
    void showActive(const StationView &view, QList<RowEntry> &old);
    void showRecent(const StationView &view, QList<RowEntry> &old);

    QWidget *content_ = nullptr; // scrolled; holds the sections
    QLabel *activeHeader_ = nullptr;
    QLabel *badge_ = nullptr;
    QVBoxLayout *activeLayout_ = nullptr;
    QLabel *activeEmpty_ = nullptr;
    QLabel *recentHeader_ = nullptr;
    QWidget *tableHeader_ = nullptr; // the column names, while wide
    QList<QLabel *> headerCells_;
    QVBoxLayout *recentLayout_ = nullptr;
    QLabel *recentEmpty_ = nullptr;
    QLabel *replayLabel_ = nullptr; // "Replay: DL2XYZ on TG 91, 14:02" while one plays
    QList<RowEntry> activeRows_;
    QList<RowEntry> recentRows_;
    QList<HeardStationView> heardShown_;
    bool utc_ = true;
    bool wide_ = false;
};
