// OmarchyTheme: the process-wide theme. Reads the Omarchy theme files,
// asks Hyprland for its window rounding and fontconfig for the monospace
// family, and applies the result to the application as the Fusion style, a
// palette, a font and one style sheet. Follows changes of the theme files
// live and emits changed() after every application that altered anything.
#pragma once
#include "theme/theme_record.h"
#include "theme/theme_sources.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QProcess>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

class OmarchyTheme : public QObject {
    Q_OBJECT
  public:
    explicit OmarchyTheme(QObject *parent = nullptr);
    ~OmarchyTheme() override;

    // The one instance of the process, created on first use.
    static OmarchyTheme *instance();

    // Start-up, once: Fusion style, no icons in menus, the file watcher
    // with its 300 ms debounce, and the first reload.
    void apply();

    // Builds tokens and the style sheet and sets palette, colour scheme,
    // font and style sheet, unless nothing differs from the last time.
    // Returns whether it applied.
    bool applyRecord();

    const ThemeRecord &record() const { return record_; }
    const QString &styleSheet() const { return styleSheet_; }
    const ThemePaths &paths() const { return paths_; }
    QStringList watchedPaths() const;

    // How many reloads ran and how many rounding queries ended (answered
    // or failed); the tests wait on these.
    int reloadCount() const { return reloads_; }
    int roundingQueriesDone() const { return roundingDone_; }

  public slots:
    // Rebuilds the record from the built-in values and the theme files,
    // applies it, asks Hyprland for the rounding and rebuilds the watch list.
    void reload();

  signals:
    // Right before a new style sheet is applied: that holds the thread up
    // for tens of milliseconds, and a listener may get ready for it.
    void aboutToApply();
    void changed();

  private:
    void startRoundingQuery();
    void onRoundingFinished(QProcess *process);
    void rebuildWatchList();

    ThemeRecord record_;
    ThemePaths paths_;
    QString signature_;
    QString styleSheet_;
    QFileSystemWatcher *watcher_ = nullptr;
    QTimer *debounce_ = nullptr;
    int reloads_ = 0;
    int roundingDone_ = 0;
};

// max(1, round(n × spacing unit)): every design size goes through this.
int scaledPx(double n);

// Pixel size of a font role: caption, body-small, body, title, heading or
// headline.
int roleSize(const QString &role);

// The theme's font family at the role's pixel size, bold (700) or normal (400).
QFont themeFont(const QString &role, bool bold = false);

// The colour with its alpha multiplied by `a` clamped to 0..1.
QColor withAlpha(const QColor &colour, double a);
