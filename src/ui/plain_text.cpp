/*
 * Labels are switched to plain text; tooltips have no such switch, so their text is escaped.
 */
#include "ui/plain_text.h"

#include <QLabel>
#include <QTextDocument>

QLabel *asWritten(QLabel *label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString tipAsWritten(const QString &text) {
    if (!Qt::mightBeRichText(text)) return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
