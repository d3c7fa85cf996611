// Building blocks of the preferences dialog's pages: the three label styles,
// the page form layout and the scroll area every page sits in.
#pragma once
#include <QString>

class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace prefs_parts {

// A word-wrapped hint that takes the width it is given (role "hint").
QLabel *makeHint(const QString &text, QWidget *parent = nullptr);
// Plain text, selectable, wrapped at its spaces within the width it is
// given, never widening its page (role "code").
QLabel *makeCode(QWidget *parent = nullptr);
// A value read from somewhere else (role "value").
QLabel *makeValue(QWidget *parent = nullptr);
// A form with right-aligned labels and fields that grow; `page` true gives
// the page margins and spacings, false a group box's own form.
QFormLayout *makeForm(QWidget *owner, bool page);
// A titled group with its own form, which `*form` receives.
QGroupBox *makeGroup(const QString &title, QWidget *parent, QFormLayout **form);
// A button with the pointing-hand cursor.
QPushButton *makeButton(const QString &text, QWidget *parent = nullptr);
// The page inside a frameless, resizable scroll area.
QWidget *scrollPage(QWidget *page);

} // namespace prefs_parts

// Spin boxes, combo boxes and sliders under `root` take the mouse wheel only
// while they have the focus (a click or Tab gives it): scrolling a page over
// them scrolls the page and changes no value.
void guardWheel(QWidget *root);
