// The small part of TOML that the Omarchy theme files use: sections and
// `key = value` lines, read into a flat map of "section.key" to text.
#pragma once
#include <QHash>
#include <QString>

using TomlMap = QHash<QString, QString>;

TomlMap parseTomlSubset(const QString &text);

// A missing or unreadable file reads as empty.
TomlMap readTomlFile(const QString &path);
