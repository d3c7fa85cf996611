/*
 * Builds the form for the station's identity, its reflector and its position, and tidies some
 * input as it is typed. Callsign and reflector edits are rewritten in place by handlers on
 * textEdited, while the certificate state arrives later from a CertificateReader. The two
 * coordinate fields feed updateGridSquare(), which shows the derived square and which loaded()
 * calls as well.
 */
#include "prefs/prefs_page_connection.h"

#include "prefs/config_store.h"
#include "prefs/dialog_parts.h"
#include "shell/certificate_reader.h"
#include "shell/station.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>

using namespace prefs_parts;

ConnectionPage::ConnectionPage(Station *station, ConfigStore *store, QWidget *parent)
    : PrefsPage(station, store, parent) {
    QFormLayout *form = makeForm(this, true);

    callsign_ = lineField("callsign", false);
    // Accepts up to 31 letters, digits or hyphens, and also an empty field.
    callsign_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9-]{0,31}")), callsign_));
    // Upper-cases while typing: \"ab1c\" becomes \"AB1C\". setText() moves the cursor to the end,
    // so the position is put back; the validator admits ASCII letters only, so the length and the
    // position stay the same. The blocker stops the rewrite from emitting a second change signal.
    connect(callsign_, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString upper = text.toUpper();
        if (upper == text) return;
        const int cursor = callsign_->cursorPosition();
        const QSignalBlocker block(callsign_);
        callsign_->setText(upper);
        callsign_->setCursorPosition(cursor);
    });
    form->addRow(tr("Callsign"), callsign_);

    form->addRow(tr("Email"), lineField("email", false));
    form->addRow(QString(), makeHint(tr("Becomes the certificate request's contact address, so "
                                        "the reflector sysop can reach you. Required to enrol."),
                                     this));

    // Where the certificate stands: valid until when, waiting for the sysop
    // since when, or missing (requested from the window's banner or with
    // relvane --enroll).
    QLabel *certificate = makeValue(this);
    certificate->setObjectName(QStringLiteral("certificateState"));
    certificate->setWordWrap(true);
    // Read off the window's thread: a large pinned bundle takes a moment.
    const rlv_config *cfg = store_.config();
    // The ellipsis holds the place until stateRead delivers the text. With no configuration there
    // is nothing to read.
    certificate->setText(cfg ? QStringLiteral("…") : tr("No certificate"));
    if (cfg) {
        auto *reader = new CertificateReader(this);
        // Connected before the request is made, so the answer cannot be missed. The page owns the
        // reader.
        connect(reader, &CertificateReader::stateRead, certificate, &QLabel::setText);
        reader->request(*cfg);
    }
    form->addRow(tr("Certificate"), certificate);

    reflector_ = lineField("reflector");
    connect(reflector_, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\t'))) return;
        const int cursor = reflector_->cursorPosition();
        const QSignalBlocker block(reflector_);
        // simplified() turns tabs into spaces and trims the ends, then the remaining spaces are
        // removed.
        reflector_->setText(text.simplified().remove(QLatin1Char(' ')));
        // Steps back over the one blank just typed: a space typed after \"ref\" puts the cursor at
        // 4, and it returns to 3. qMax() keeps it from going below 0.
        reflector_->setCursorPosition(qMax(0, cursor - 1));
    });
    form->addRow(tr("Reflector"), reflector_);

    form->addRow(tr("Port"), spinField("port", QString()));
    form->addRow(QString(),
                 makeHint(tr("The host is looked up by SRV record first, so the port is usually "
                             "discovered automatically and this is only the fallback."),
                          this));

    QFormLayout *pos = nullptr;
    QGroupBox *position = makeGroup(tr("Station position"), this, &pos);
    pos->addRow(tr("Location"), lineField("location"));
    latitude_ = positionField("latitude", 90);
    pos->addRow(tr("Latitude"), latitude_);
    longitude_ = positionField("longitude", 180);
    pos->addRow(tr("Longitude"), longitude_);
    gridSquare_ = makeValue(position);
    gridSquare_->setObjectName(QStringLiteral("gridSquare"));
    pos->addRow(tr("Grid square"), gridSquare_);
    pos->addRow(QString(),
                makeHint(tr("Leave both at 0 to publish no position at all. The reflector portal "
                            "then shows no marker, rather than plotting you off the coast of "
                            "Ghana."),
                         position));
    // textChanged, unlike textEdited, also fires when code sets the text, so the square follows
    // loaded values too.
    connect(latitude_, &QLineEdit::textChanged, this, &ConnectionPage::updateGridSquare);
    connect(longitude_, &QLineEdit::textChanged, this, &ConnectionPage::updateGridSquare);
    form->addRow(position);
}

void ConnectionPage::loaded() {
    updateGridSquare();
}

// Parses with the C locale, so \"59.33\" is read the same way whatever decimal sign the system
// uses. The dash stays if either field is empty or not a number, or if the station code returns no
// square for the pair.
void ConnectionPage::updateGridSquare() {
    bool okLat = false, okLon = false;
    const double lat = QLocale::c().toDouble(latitude_->text().trimmed(), &okLat);
    const double lon = QLocale::c().toDouble(longitude_->text().trimmed(), &okLon);
    QString text = QStringLiteral("—");
    if (okLat && okLon) {
        const QString grid = Station::gridSquare(lat, lon);
        if (!grid.isEmpty()) text = grid;
    }
    if (gridSquare_->text() != text) gridSquare_->setText(text);
}
