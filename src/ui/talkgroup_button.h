// TalkgroupButton: one switchable talkgroup in the sidebar, painted by hand.
//
// First line: "TG n" with one star per priority step and a green dot while
// somebody talks there; second line: who is talking, or how long ago the
// talkgroup was last heard. A struck-out, dimmed title and the word "muted" on the second line mark
// a muted talkgroup; "QSY" in the second line marks the talkgroup a QSY moved the selection to,
// while nobody talks. The sidebar sets the shown values on every model tick; each setter repaints
// only when its value changed.
#pragma once
#include <QAbstractButton>
#include <QString>

#include <cstdint>

class TalkgroupButton : public QAbstractButton {
    Q_OBJECT
  public:
    // `priority` is the configured priority, -1 when the talkgroup has none.
    TalkgroupButton(uint32_t tg, int32_t priority, QWidget *parent = nullptr);

    uint32_t tg() const { return tg_; }
    int32_t priority() const { return priority_; }
    bool muted() const { return muted_; }
    bool qsy() const { return qsy_; }
    bool hovered() const { return hovered_; }
    const QString &talker() const { return talker_; }
    int64_t lastHeard() const { return lastHeard_; }
    const QString &ageText() const { return ageText_; }

    // Each returns whether the value changed (and a repaint was asked for).
    bool setMuted(bool muted);
    bool setQsy(bool qsy);
    bool setTalker(const QString &call);
    bool setLastHeard(int64_t ms);
    // `spoken` is the age in words for screen readers ("5 minutes ago");
    // a short text like "5m" would be read out as five metres.
    bool setAgeText(const QString &text, const QString &spoken = QString());

    QSize sizeHint() const override;

  signals:
    void muteRequested(quint32 tg);
    // "Move this QSO to a free talkgroup" (offered while this is the
    // selected talkgroup).
    void qsyRequested(quint32 tg);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    void updateAccessibleText();

    uint32_t tg_ = 0;
    int32_t priority_ = -1;
    bool muted_ = false;
    bool qsy_ = false;
    bool hovered_ = false;
    QString talker_;
    int64_t lastHeard_ = 0;
    QString ageText_;
    QString spokenAge_;
};
