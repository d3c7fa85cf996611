/*
 * Ties each widget to a configuration key through two stored functions, one that shows the store's
 * value and one that reads the widget back as file text. load() shows every field and then records
 * what each one reads back; stage() compares against that record. The record comes from the widget
 * and not from the store, so a value that was clamped or reformatted on display does not count as
 * an edit.
 */
#include "prefs/prefs_page.h"

#include "base/config_keys.h"
#include "prefs/config_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>

QString comboValue(const QComboBox *combo, const QString &fallback) {
    return combo->currentIndex() < 0 ? fallback : combo->currentData().toString();
}

void selectValue(QComboBox *combo, const QString &value) {
    // findData() gives -1 when nothing matches, and index -1 clears the selection.
    combo->setCurrentIndex(combo->findData(value, Qt::UserRole, Qt::MatchFixedString));
}

PrefsPage::PrefsPage(Station *station, ConfigStore *store, QWidget *parent)
    : QWidget(parent), station_(station), store_(*store) {}

void PrefsPage::addField(const char *key, std::function<void()> show,
                         std::function<QString()> current) {
    fields_.append({QLatin1String(key), std::move(show), std::move(current), {}});
}

void PrefsPage::load() {
    for (const Field &f : std::as_const(fields_))
        f.show();
    // Runs before the baseline is taken, so anything the page adjusts here counts as loaded and
    // not as an edit.
    loaded();
    takeAsLoaded();
}

void PrefsPage::stage() {
    for (const Field &f : std::as_const(fields_)) {
        const QString value = f.current();
        // With 1200000 in the store and a box that ends at 999999, `loaded` is "999999"; an
        // untouched box matches it and the key is left alone.
        if (value == f.loaded)
            store_.unstage(f.key);
        else
            store_.set(f.key, value);
    }
}

void PrefsPage::takeAsLoaded() {
    for (Field &f : fields_)
        f.loaded = f.current();
}

QLineEdit *PrefsPage::lineField(const char *key, bool trim) {
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(key));
    addField(
        key, [this, edit] { edit->setText(store_.value(edit->objectName())); },
        [edit, trim] { return trim ? edit->text().trimmed() : edit->text(); });
    return edit;
}

QSpinBox *PrefsPage::spinField(const char *key, const QString &suffix, int cap) {
    const rlv_config_key *k = config_key_find(key);
    Q_ASSERT(k);
    auto *spin = new QSpinBox(this);
    spin->setObjectName(QLatin1String(key));
    spin->setRange((int)qMax<double>(k->lo, INT_MIN), (int)qMin<double>(k->hi, cap));
    spin->setSuffix(suffix);
    addField(
        key, [this, spin] { spin->setValue(store_.intValue(spin->objectName())); },
        [spin] { return QString::number(spin->value()); });
    return spin;
}

QCheckBox *PrefsPage::checkField(const char *key, const QString &text) {
    auto *box = new QCheckBox(text, this);
    box->setObjectName(QLatin1String(key));
    addField(
        key, [this, box] { box->setChecked(store_.boolValue(box->objectName())); },
        [box] { return box->isChecked() ? QStringLiteral("on") : QStringLiteral("off"); });
    return box;
}

QComboBox *PrefsPage::comboField(const char *key) {
    auto *combo = new QComboBox(this);
    combo->setObjectName(QLatin1String(key));
    // With no item selected, reading back yields the store's own value, so an unlisted choice is
    // not staged.
    addField(
        key, [this, combo] { selectValue(combo, store_.value(combo->objectName())); },
        [this, combo] { return comboValue(combo, store_.value(combo->objectName())); });
    return combo;
}

QLineEdit *PrefsPage::positionField(const char *key, double limit) {
    // lineField() has just registered this field, so fields_.last() below is its entry; register
    // nothing in between.
    QLineEdit *edit = lineField(key);
    auto *validator = new QDoubleValidator(-limit, limit, 7, edit);
    validator->setNotation(QDoubleValidator::StandardNotation);
    validator->setLocale(QLocale::c());
    edit->setValidator(validator);
    // Read as a number: what the validator lets through half typed ("-")
    // is written as 0.
    fields_.last().current = [edit] {
        bool ok = false;
        const double v = QLocale::c().toDouble(edit->text().trimmed(), &ok);
        // Seven fixed decimals make equal numbers equal text: "52.37" and "52.370" both read as
        // "52.3700000".
        return QString::number(ok ? v : 0.0, 'f', 7);
    };
    return edit;
}
