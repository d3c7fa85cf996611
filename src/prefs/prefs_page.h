// PrefsPage: one page of the preferences dialog. A page builds its fields,
// fills them from the configuration (and the user's settings), and stages
// what the user changed into the configuration store; the dialog saves the
// store and applies the result. A field is made and registered in one call
// (lineField, spinField, …) with its configuration key as object name.
#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include <climits>
#include <functional>

class ConfigStore;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class Station;

class PrefsPage : public QWidget {
    Q_OBJECT
  public:
    // `station` is null without a core (window-only mode).
    PrefsPage(Station *station, ConfigStore *store, QWidget *parent = nullptr);

    // Fills every field from the store and takes what it shows as loaded.
    void load();
    // Stages each field that differs from what was loaded and unstages each
    // that still shows it, so a value the widget cannot show exactly (a
    // talkgroup above the spin box's range, a choice written in another
    // case, an empty value without a core) is never rewritten.
    void stage();
    // After a save: what the fields show is what the file holds.
    void takeAsLoaded();
    // Writes what the page keeps in the user's settings store rather than
    // the configuration file (Apply and OK). Nothing by default.
    virtual void saveSettings() {}

  protected:
    // After load(): values shown from other fields (previews, enabled
    // states) and the page's settings-store values.
    virtual void loaded() {}

    QLineEdit *lineField(const char *key, bool trim = true);
    // A number over the key's range (at most `cap`, which the box can show).
    QSpinBox *spinField(const char *key, const QString &suffix, int cap = INT_MAX);
    QCheckBox *checkField(const char *key, const QString &text);
    // Items are added by the page, each with its value as item data.
    QComboBox *comboField(const char *key);
    // Degrees between -limit and limit; text that does not read as a number
    // is written as 0.
    QLineEdit *positionField(const char *key, double limit);
    // A field of the page's own making: `show` fills it from the store,
    // `current` reads it in the file's text form.
    void addField(const char *key, std::function<void()> show, std::function<QString()> current);

    Station *station_;
    ConfigStore &store_;

  private:
    // One staged field: how to show the store's value and how to read the
    // widget's value in the file's text form; `loaded` is that value as
    // last loaded or saved.
    struct Field {
        QString key;
        std::function<void()> show;
        std::function<QString()> current;
        QString loaded;
    };

    QList<Field> fields_;
};

// The value of a combo box's chosen item, or `fallback` without one.
QString comboValue(const QComboBox *combo, const QString &fallback);
// Selects the item whose value equals `value`, ignoring case as the
// configuration reader does; no selection when none matches.
void selectValue(QComboBox *combo, const QString &value);
