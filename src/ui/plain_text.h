// Texts from outside (the reflector's errors and notices, call signs, the
// server's name) shown as written: Qt takes a text that starts like markup
// for rich text, so a label or a tooltip would otherwise render it.
#pragma once
#include <QString>

class QLabel;

// The label shows its texts as plain text from now on; returns it.
QLabel *asWritten(QLabel *label);

// A tooltip text that shows `text` as written: unchanged when Qt would not
// take it for markup, else escaped.
QString tipAsWritten(const QString &text);
