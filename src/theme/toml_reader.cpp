/*
 * Turns a theme file into a flat map in two steps: readThemeFile fetches the bytes within the size
 * limit, and parseTomlSubset matches each line against a section pattern and then a key pattern. A
 * refused file gives no bytes, so readTomlFile gives an empty map for it and needs no error path.
 * Lines that fit neither pattern are skipped.
 */
#include "theme/toml_reader.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Cuts the line at the first '#' that is not inside single or double quotes.
QString stripComment(const QString &line) {
    // A null QChar means "outside quotes", and otherwise this holds the quote that must close. So
    // bg = "#112233" # dark is cut at the second '#', and the colour survives.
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
        // Cutting before trimming matters: "[colors] # x" leaves "[colors] ", whose last space
        // would keep the section pattern from matching.
        const QString line = stripComment(raw).trimmed();
        if (line.isEmpty()) continue;
        if (const auto m = sectionLine.match(line); m.hasMatch()) {
            section = m.captured(1);
            continue;
        }
        const auto m = keyLine.match(line);
        if (!m.hasMatch()) continue;
        QString value = m.captured(2).trimmed();
        // The length test leaves a lone quote character as it is, since it would count as both
        // first and last. A pair that does not match stays too.
        if (value.size() >= 2) {
            const QChar first = value.front();
            if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
                value = value.mid(1, value.size() - 2);
        }
        // Key accent under [colors] becomes "colors.accent", and a key before the first section
        // keeps its bare name. A repeated key replaces the earlier value.
        const QString key =
            section.isEmpty() ? m.captured(1) : section + QLatin1Char('.') + m.captured(1);
        map.insert(key, value);
    }
    return map;
}

QByteArray readThemeFile(const QString &path) {
    // Themes come from other people's repositories: only a regular file, only
    // a small one, and never wait on it (a FIFO or a device would block or
    // never end).
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    QByteArray data;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kThemeFileMax) {
        // One byte more than the limit: filling 65537 bytes proves that the file is now over
        // 65536, and the result is then emptied.
        data.resize(kThemeFileMax + 1);
        qsizetype used = 0;
        while (used < data.size()) {
            const ssize_t n = ::read(fd, data.data() + used, (size_t)(data.size() - used));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            used += n;
        }
        // Grown since fstat: as good as too large.
        data.resize(used > kThemeFileMax ? 0 : used);
    }
    ::close(fd);
    return data;
}

TomlMap readTomlFile(const QString &path) {
    return parseTomlSubset(QString::fromUtf8(readThemeFile(path)));
}
