#include "theme/toml_reader.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// Cuts the line at the first '#' that is not inside single or double quotes.
QString stripComment(const QString &line) {
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('#')) {
            return line.left(i);
        }
    }
    return line;
}

} // namespace

TomlMap parseTomlSubset(const QString &text) {
    static const QRegularExpression sectionLine(QStringLiteral("^\\[([A-Za-z0-9_.-]+)\\]$"));
    static const QRegularExpression keyLine(QStringLiteral("^([A-Za-z0-9_-]+)\\s*=\\s*(.+)$"));
    TomlMap map;
    QString section;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString &raw : lines) {
        const QString line = stripComment(raw).trimmed();
        if (line.isEmpty()) continue;
        if (const auto m = sectionLine.match(line); m.hasMatch()) {
            section = m.captured(1);
            continue;
        }
        const auto m = keyLine.match(line);
        if (!m.hasMatch()) continue;
        QString value = m.captured(2).trimmed();
        if (value.size() >= 2) {
            const QChar first = value.front();
            if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
                value = value.mid(1, value.size() - 2);
        }
        const QString key =
            section.isEmpty() ? m.captured(1) : section + QLatin1Char('.') + m.captured(1);
        map.insert(key, value);
    }
    return map;
}

TomlMap readTomlFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return parseTomlSubset(QString::fromUtf8(f.readAll()));
}
