// ConnectionBar: the row across the top of the window. The link's state as
// a coloured dot and a word, the last link error, call sign and server, the
// audio packet rates, client id and node count, the grid square, and the
// connect / disconnect button. The window appends its own buttons to row().
// It shows the station's view and acts through the station.
#pragma once
#include "shell/station_view.h"
#include "ui/station_list.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QHBoxLayout;
class QLabel;
class QPushButton;
class Station;

class ConnectionBar : public QWidget {
    Q_OBJECT
  public:
    // `station` may be null: the button then does nothing.
    explicit ConnectionBar(Station *station, QWidget *parent = nullptr);

    // Shows the `parts` of `view` that changed.
    void showView(const StationView &view, ViewParts parts);
    // The bar's row, so the window can append its buttons.
    QHBoxLayout *row() const { return rowLayout; }
    // The connect / disconnect button (the first stop of Tab).
    QPushButton *connectControl() const { return connectButton; }
    // "N stations on the reflector": opens the list of them.
    QPushButton *stationsControl() const { return nodesLabel; }
    // Opens (or raises) the list of the stations on the reflector.
    void showStationList();
    // The list while it is open (tests look at it).
    StationListDialog *stationList() const { return stationListDialog; }
    // The certificate's state in words: the tooltip of the state word and of
    // the call sign and server.
    void setCertificateText(const QString &text);
    // While a certificate request waits for the sysop, the bar shows `text`
    // in the calm tone instead of the link's "no certificate" failure; an
    // empty text gives the link's own text back.
    void setEnrollText(const QString &text);

    // Details shown at the bar's width (tests look at them).
    bool detailShown(const QWidget *label) const;

  protected:
    // The error text is elided to the label's width: elided again on
    // resize. A narrow bar drops details whole, never cutting a word: the
    // grid square first, then the node count, the packet rates and the
    // server; the state, the buttons and a part of the error stay.
    void resizeEvent(QResizeEvent *event) override;

  private:
    void onConnectClicked();
    void showError(const QString &text, const QString &tone = QStringLiteral("error"));
    void showLinkText();
    void fitDetails();
    void showReception(const StationView &view);

    Station *station = nullptr;
    StationView shown;
    QHBoxLayout *rowLayout = nullptr;
    QLabel *stateDot = nullptr;
    QLabel *stateLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QLabel *serverLabel = nullptr;
    QLabel *receptionLabel = nullptr;
    QLabel *rxLabel = nullptr;
    QLabel *txLabel = nullptr;
    QPushButton *nodesLabel = nullptr;
    QPointer<StationListDialog> stationListDialog;
    QLabel *locationLabel = nullptr;
    QPushButton *connectButton = nullptr;
    // What the error label was last elided from, and for which width.
    QString errorShown;
    int errorWidthShown = -1;
    QString enrollText;
};
