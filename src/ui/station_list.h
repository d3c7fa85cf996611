// StationListDialog: the call signs logged in to the reflector, sorted, with
// a field that narrows the list as one types. It follows the station while
// open (the connection bar hands it every new list).
#pragma once
#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;

class StationListDialog : public QDialog {
    Q_OBJECT
  public:
    explicit StationListDialog(QWidget *parent = nullptr);

    // The reflector's list in any order; `live`: logged in (else the list
    // says it is not connected).
    void setStations(const QStringList &calls, bool live);

    // What the list shows, in order (tests read it).
    QStringList shownCalls() const;
    QLineEdit *filterField() const { return filter; }
    QListWidget *list() const { return listWidget; }
    QString countText() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void refill();

    QStringList calls; // sorted
    bool live = false;
    QLineEdit *filter = nullptr;
    QListWidget *listWidget = nullptr;
    QLabel *countLabel = nullptr;
};
