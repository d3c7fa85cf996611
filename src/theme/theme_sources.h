// Where the Omarchy theme lives and how its files fill the theme record.
#pragma once
#include "theme/theme_record.h"
#include "theme/toml_reader.h"

#include <QByteArray>
#include <QStringList>

// Ranges a theme file's sizes are clamped to: beyond them a window cannot be
// drawn sensibly (a 5000 px font exhausts memory).
constexpr int kThemeFontMin = 6;
constexpr int kThemeFontMax = 48;
constexpr double kThemeScaleMin = 0.5;
constexpr double kThemeScaleMax = 3.0;
// The spacing unit (scale × font factor) multiplies every design size of
// the window: its top bounds the window's size, and with it the memory its
// pixmaps and backing store take (within twice the normal at the top).
constexpr double kThemeUnitMax = 2.0;
constexpr int kThemeBorderMax = 8;
constexpr int kThemeRadiusMax = 32;

struct ThemePaths {
    QString stateDir; // Omarchy's current-state directory
    QString themeDir;
    QString colourFile;
    QString shellFile;
    QString nameFile; // empty when the theme directory comes from the environment
    bool fromEnvironment = false;
};

// RLV_OMARCHY_THEME_DIR when set and not empty, else the current theme
// under HOME.
ThemePaths currentThemePaths();

// The theme name: the trimmed name file, or the last component of a theme
// directory given in the environment.
QString readThemeName(const ThemePaths &paths);

// Every path whose change means a reload, whether it exists or not.
QStringList themeWatchCandidates(const ThemePaths &paths);

// Fills the colours and the dark flag from the colour file's keys. Does
// nothing (and leaves themeFound false) when the map is empty.
void applyColourKeys(ThemeRecord *record, const TomlMap &colours);

// Resolves a colour value of the shell file: gradients give their first
// colour, other keys are followed up to depth 4, and the words
// foreground/text, background, accent, urgent and muted name theme colours.
QColor resolveShellColour(const TomlMap &shell, const ThemeRecord &record, const QString &value,
                          const QColor &fallback, int depth = 0);

// Fills the alphas, sizes, border colours and role font sizes from the shell
// file's keys; the colours of the record must already be final.
void applyShellKeys(ThemeRecord *record, const TomlMap &shell);

// Reads `hyprctl -j getoption decoration:rounding` output. Returns false when
// it holds no JSON object with an "int" member.
bool parseRoundingAnswer(const QByteArray &json, int *radius);

// fontconfig's monospace family when the font database knows it, else
// "monospace". Waits at most 1500 ms for fc-match.
QString queryMonospaceFamily();
