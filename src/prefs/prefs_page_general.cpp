/*
 * Lays out the general settings, each tied to its configuration key by a field helper, and passes
 * every change of the control FIFO path on as a signal.
 */
#include "prefs/prefs_page_general.h"

#include "prefs/dialog_parts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

using namespace prefs_parts;

GeneralPage::GeneralPage(Station *station, ConfigStore *store, QWidget *parent)
    : PrefsPage(station, store, parent) {
    QFormLayout *form = makeForm(this, true);

    QSpinBox *txTimeout = spinField("tx_timeout_sec", QStringLiteral(" s"));
    // Qt shows this text in place of the number when the box is at its minimum value.
    txTimeout->setSpecialValueText(tr("no limit"));
    form->addRow(tr("Transmit timeout"), txTimeout);
    form->addRow(QString(), makeHint(tr("Hard un-key after this long, so a stuck push-to-talk "
                                        "cannot leave you transmitting. Setting it to \"no "
                                        "limit\" is strongly discouraged."),
                                     this));

    QComboBox *logLevel = comboField("log_level");
    // The second argument is the untranslated word kept as the item's data; the label can be
    // translated freely.
    logLevel->addItem(tr("Errors only"), QStringLiteral("err"));
    logLevel->addItem(tr("Warnings"), QStringLiteral("warn"));
    logLevel->addItem(tr("Normal"), QStringLiteral("info"));
    logLevel->addItem(tr("Debug"), QStringLiteral("debug"));
    form->addRow(tr("Log detail"), logLevel);

    QLineEdit *ctlFifo = lineField("ctl_fifo");
    // textChanged also reports a path set by code, so listeners hear of the loaded value as well
    // as of typing.
    connect(ctlFifo, &QLineEdit::textChanged, this, &GeneralPage::fifoPathChanged);
    form->addRow(tr("Control FIFO"), ctlFifo);
    form->addRow(QString(), makeHint(tr("A named pipe for scripts, a foot switch, or a key "
                                        "binding. Clearing this disables it."),
                                     this));
}
