// Small SVG glyphs (chevrons, check marks) in the theme's colours, kept in
// the cache directory under a name made from those colours.
#pragma once
#include "theme/theme_record.h"
#include "theme/tokens.h"

// <cache>/glyphs/<first 12 hex digits of SHA-1 of fg, bg, menu text>.
QString glyphDirectoryFor(const ThemeRecord &r);

// The SVG text of one glyph.
QString glyphSvg(const QString &pathData, const QColor &stroke);

// Writes the four glyph files (only those missing or different) and
// returns their paths.
GlyphPaths writeGlyphs(const ThemeRecord &r);
