/*
 * Draws the theme's small icons as SVG text and keeps them as files in the cache. The directory
 * name is derived from the colours the glyphs use, so another set of colours gets other paths and
 * existing files can be left as they are.
 */
#include "theme/glyphs.h"

#include "theme/colour_parse.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

void writeIfDifferent(const QString &path, const QByteArray &content) {
    QFile existing(path);
    // Matching content leaves the file untouched. Otherwise QSaveFile replaces it only on commit,
    // so a reader does not meet a half-written glyph; a failure is not reported to the caller.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) return;
    existing.close();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(content);
    out.commit();
}

} // namespace

QString glyphDirectoryFor(const ThemeRecord &r) {
    // These must be all the colours writeGlyphs draws with. A glyph in a further colour needs it
    // added here, or two themes would share a directory and overwrite each other's files.
    const QByteArray key =
        (hexRgb(r.foreground) + hexRgb(r.background) + hexRgb(r.menuSelectedText)).toUtf8();
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(12));
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/glyphs/") + digest;
}

QString glyphSvg(const QString &pathData, const QColor &stroke) {
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\" "
                          "width=\"16\" height=\"16\">"
                          "<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"2\" "
                          "stroke-linecap=\"square\" stroke-linejoin=\"miter\"/></svg>\n")
        .arg(pathData, hexRgb(stroke));
}

GlyphPaths writeGlyphs(const ThemeRecord &r) {
    const QString dir = glyphDirectoryFor(r);
    // QSaveFile does not create missing directories, so this comes before the writes.
    QDir().mkpath(dir);
    const QString check = QStringLiteral("M3 8.5 L6.5 12 L13 4.5");
    GlyphPaths paths;
    paths.down = dir + QStringLiteral("/chevron-down.svg");
    paths.up = dir + QStringLiteral("/chevron-up.svg");
    paths.check = dir + QStringLiteral("/check-bg.svg");
    paths.checkAccent = dir + QStringLiteral("/check-accent.svg");
    writeIfDifferent(paths.down,
                     glyphSvg(QStringLiteral("M3 6 L8 11 L13 6"), r.foreground).toUtf8());
    writeIfDifferent(paths.up,
                     glyphSvg(QStringLiteral("M3 10 L8 5 L13 10"), r.foreground).toUtf8());
    writeIfDifferent(paths.check, glyphSvg(check, r.background).toUtf8());
    writeIfDifferent(paths.checkAccent, glyphSvg(check, r.menuSelectedText).toUtf8());
    return paths;
}
