// ConnectionBar: the row across the top of the window. The link's state as
// a coloured dot and a word, the last link error, call sign and server, the
// audio packet rates, client id and node count, the grid square, and the
// connect / disconnect button. The window appends its own buttons to row().
#pragma once
#include <QString>
#include <QWidget>

#include <cstdint>

class QHBoxLayout;
class QLabel;
class QPushButton;
struct rlv_app;

class ConnectionBar : public QWidget {
    Q_OBJECT
  public:
    explicit ConnectionBar(rlv_app *core, QWidget *parent = nullptr);

    // Re-reads the link and the configuration; called on every model tick.
    void refresh();
    // The bar's row, so the window can append its buttons.
    QHBoxLayout *row() const { return rowLayout; }
    // The certificate's state in words: the tooltip of the state word and of
    // the call sign and server.
    void setCertificateText(const QString &text);
    // While a certificate request waits for the sysop, the bar shows `text`
    // in the calm tone instead of the link's "no certificate" failure; an
    // empty text gives the link's own text back.
    void setEnrollText(const QString &text);

  private:
    void onConnectClicked();
    void showError(const QString &text, const QString &tone = QStringLiteral("error"));

    rlv_app *core = nullptr;
    QHBoxLayout *rowLayout = nullptr;
    QLabel *stateDot = nullptr;
    QLabel *stateLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QLabel *serverLabel = nullptr;
    QLabel *rxLabel = nullptr;
    QLabel *txLabel = nullptr;
    QLabel *nodesLabel = nullptr;
    QLabel *locationLabel = nullptr;
    QPushButton *connectButton = nullptr;
    uint32_t stateShown = 0;
    bool stateShownValid = false;

    // What the error label was last elided from, and for which width.
    QString errorShown;
    int errorWidthShown = -1;
    QString enrollText;
    // The location is formed from the configuration, which only changes
    // with a restart; kept so the locator is not recomputed on every tick.
    double latShown = 0, lonShown = 0;
    QString placeShown;
    bool locationValid = false;
};
