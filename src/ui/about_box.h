// The About box: version, the theme in use and the toolkit it runs on.
#pragma once
#include <QString>

class QWidget;

// The box's rich text for the current theme.
QString aboutBoxText();

// Shows the About box modally over `parent`.
void showAboutBox(QWidget *parent);
