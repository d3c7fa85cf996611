/*
 * Loads the theme, applies it to the whole application and keeps it up to date. A reload builds a
 * fresh record from the files, applies it with the last known rounding, and then asks for the
 * rounding in the background; a different answer applies the record a second time. File events
 * reach reload through one debounce timer, and a signature of the last applied result stops work
 * that would change nothing. The free functions at the end read the current record of the shared
 * instance.
 */
#include "theme/omarchy_theme.h"

#include "theme/colour_parse.h"
#include "theme/glyphs.h"
#include "theme/palette.h"
#include "theme/stylesheet.h"
#include "theme/tokens.h"

#include <QApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

namespace {

// Becomes null when the application object deletes its child, so it does not dangle.
QPointer<OmarchyTheme> g_instance;

QFont fontFor(const ThemeRecord &r, const QString &role, bool bold) {
    QFont f(r.fontFamily);
    f.setPixelSize(roleSizeFor(r, role));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

// Colours that only the palette uses, and the scheme: a change of these must
// be applied even when the style sheet text stays the same.
QString paletteKey(const ThemeRecord &r) {
    // A further colour used only by the palette has to be added here, or a change of it alone
    // would go unnoticed. Foreground and background are put in the signature by applyRecord.
    QStringList parts;
    for (const QColor &c : {r.lighterBackground, r.brightForeground, r.darkBackground,
                            r.darkerBackground, r.accent, r.magenta})
        parts << hexRgb(c);
    parts << QString::number(r.selectionFillAlpha, 'f', 4)
          << (r.dark ? QStringLiteral("dark") : QStringLiteral("light"));
    return parts.join(QLatin1Char(' '));
}

} // namespace

OmarchyTheme::OmarchyTheme(QObject *parent) : QObject(parent) {}

OmarchyTheme::~OmarchyTheme() = default;

OmarchyTheme *OmarchyTheme::instance() {
    if (!g_instance) g_instance = new OmarchyTheme(QCoreApplication::instance());
    return g_instance;
}

void OmarchyTheme::apply() {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus, true);
    // A repeated call must not connect a second watcher and timer.
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        debounce_ = new QTimer(this);
        debounce_->setSingleShot(true);
        debounce_->setInterval(300);
        // Each event restarts the timer, so a burst gives one reload: events at 0 and 200 ms lead
        // to a reload at 500 ms.
        connect(watcher_, &QFileSystemWatcher::fileChanged, debounce_, qOverload<>(&QTimer::start));
        connect(watcher_, &QFileSystemWatcher::directoryChanged, debounce_,
                qOverload<>(&QTimer::start));
        connect(debounce_, &QTimer::timeout, this, &OmarchyTheme::reload);
    }
    reload();
}

void OmarchyTheme::reload() {
    // Starting from a fresh record lets a key removed from a file fall back to its built-in value.
    ThemeRecord r;
    // The rounding is not in any theme file: it stays as Hyprland last told
    // it until the next answer, so a reload does not flash square corners.
    r.cornerRadius = record_.cornerRadius;
    paths_ = currentThemePaths();
    applyColourKeys(&r, readTomlFile(paths_.colourFile));
    applyShellKeys(&r, readTomlFile(paths_.shellFile));
    r.fontFamily = queryMonospaceFamily();
    r.themeName = readThemeName(paths_);
    record_ = r;
    ++reloads_;
    applyRecord();
    startRoundingQuery();
    // Done on every reload because the watcher drops a file that was removed or renamed, which is
    // how many editors save.
    rebuildWatchList();
}

bool OmarchyTheme::applyRecord() {
    const GlyphPaths glyphs = writeGlyphs(record_);
    const QString sheet = buildStyleSheet(buildTokens(record_, glyphs));
    const QString signature = QStringList{sheet, record_.fontFamily, hexRgb(record_.foreground),
                                          hexRgb(record_.background), paletteKey(record_)}
                                  .join(QLatin1Char('\n'));
    if (signature == signature_) return false;
    // Stored before the signals go out, so a listener that calls applyRecord again with the same
    // record gets false instead of recursing.
    signature_ = signature;
    styleSheet_ = sheet;

    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Without a QApplication the sheet is still stored and changed() still sent, but nothing is
    // set and aboutToApply() stays silent.
    if (app) {
        emit aboutToApply();
        QApplication::setPalette(buildPalette(record_));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QGuiApplication::styleHints()->setColorScheme(record_.dark ? Qt::ColorScheme::Dark
                                                                   : Qt::ColorScheme::Light);
#endif
        QApplication::setFont(fontFor(record_, QStringLiteral("body"), false));
        app->setStyleSheet(sheet);
        const QList<QWidget *> widgets = QApplication::allWidgets();
        for (QWidget *w : widgets)
            w->update();
    }
    emit changed();
    return true;
}

void OmarchyTheme::startRoundingQuery() {
    auto *process = new QProcess(this);
    connect(process, &QProcess::finished, this, [this, process]() { onRoundingFinished(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // After a crash finished() arrives as well and does the counting; only a process that
        // never started has to be counted and deleted here.
        if (error != QProcess::FailedToStart) return;
        ++roundingDone_;
        process->deleteLater();
    });
    process->start(QStringLiteral("hyprctl"), {QStringLiteral("-j"), QStringLiteral("getoption"),
                                               QStringLiteral("decoration:rounding")});
}

void OmarchyTheme::onRoundingFinished(QProcess *process) {
    // Deletion waits for the event loop, so the output can still be read below.
    process->deleteLater();
    int radius = 0;
    const bool answered = process->exitStatus() == QProcess::NormalExit &&
                          process->exitCode() == 0 &&
                          parseRoundingAnswer(process->readAllStandardOutput(), &radius);
    // A failed query keeps the previous radius, and an unchanged one skips rebuilding the sheet.
    if (answered && radius != record_.cornerRadius) {
        record_.cornerRadius = radius;
        applyRecord();
    }
    // Counted last, so once the number rises the answer has already been applied.
    ++roundingDone_;
}

QStringList OmarchyTheme::watchedPaths() const {
    if (!watcher_) return {};
    return watcher_->files() + watcher_->directories();
}

void OmarchyTheme::rebuildWatchList() {
    if (!watcher_) return;
    const QStringList current = watchedPaths();
    // Qt prints a warning for an empty list, hence the checks here and before addPaths.
    if (!current.isEmpty()) watcher_->removePaths(current);
    QStringList existing;
    for (const QString &path : themeWatchCandidates(paths_))
        if (QFileInfo::exists(path)) existing << path;
    if (!existing.isEmpty()) watcher_->addPaths(existing);
}

// The value holds for the current record only; callers that store it must ask again after
// changed().
int scaledPx(double n) {
    return scaledPxFor(OmarchyTheme::instance()->record(), n);
}

int roleSize(const QString &role) {
    return roleSizeFor(OmarchyTheme::instance()->record(), role);
}

QFont themeFont(const QString &role, bool bold) {
    return fontFor(OmarchyTheme::instance()->record(), role, bold);
}

QColor withAlpha(const QColor &colour, double a) {
    return colourWithAlpha(colour, a);
}
