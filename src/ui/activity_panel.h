// ActivityPanel: the middle of the main window. "Active" lists who is
// talking now with a running duration, "Recent" the last finished overs
// with their age. Clicking a row asks for its talkgroup through
// talkgroupChosen.
//
// The window's model tick calls refreshActive(now) and refreshRecent(now);
// rows are rebuilt only when the talker table or the history changed, and
// otherwise only their time labels move.
#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class ClickableRow;
class QLabel;
class QVBoxLayout;
struct rlv_app;

class ActivityPanel : public QWidget {
    Q_OBJECT
  public:
    struct RowEntry {
        ClickableRow *widget = nullptr;
        QLabel *timeLabel = nullptr;
        int64_t since = 0; // talker start (Active) or over end (Recent), ms
        bool live = false; // an Active row
    };

    // `core` may be null (window-only mode); the window then skips the
    // refreshes.
    explicit ActivityPanel(rlv_app *core, QWidget *parent = nullptr);

    rlv_app *core() const { return core_; }

    void refreshActive(int64_t now);
    void refreshRecent(int64_t now);

    // A row for the panel, parented to it but not yet in a layout.
    RowEntry makeRow(const QString &callsign, uint32_t tg, bool live, int64_t since);

    const QList<RowEntry> &activeRows() const { return activeRows_; }
    const QList<RowEntry> &recentRows() const { return recentRows_; }

  signals:
    void talkgroupChosen(quint32 tg);

  private:
    void setTimeText(RowEntry &row, const QString &text);
    void dropRows(QList<RowEntry> &rows, QVBoxLayout *layout);

    rlv_app *core_ = nullptr;
    QWidget *content_ = nullptr; // scrolled; holds the sections
    QLabel *activeHeader_ = nullptr;
    QLabel *badge_ = nullptr;
    QVBoxLayout *activeLayout_ = nullptr;
    QLabel *activeEmpty_ = nullptr;
    QLabel *recentHeader_ = nullptr;
    QVBoxLayout *recentLayout_ = nullptr;
    QLabel *recentEmpty_ = nullptr;
    QList<RowEntry> activeRows_;
    QList<RowEntry> recentRows_;
    QString activeSignature_;
    QString recentSignature_;
};
