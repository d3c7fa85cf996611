// The small part of TOML that the Omarchy theme files use: sections and
// `key = value` lines, read into a flat map of "section.key" to text.
#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>

using TomlMap = QHash<QString, QString>;

TomlMap parseTomlSubset(const QString &text);

// Largest theme file read; anything bigger reads as empty.
constexpr qsizetype kThemeFileMax = 64 * 1024;

// The bytes of a theme file: empty when it is missing, unreadable, not a
// regular file or larger than kThemeFileMax. Never blocks.
QByteArray readThemeFile(const QString &path);

// A missing, unreadable, special or oversized file reads as empty.
TomlMap readTomlFile(const QString &path);
