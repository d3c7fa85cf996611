// The theme reader: the TOML subset and the colour and shell keys, on
// arbitrary file contents.
#include "theme/colour_parse.h"
#include "theme/theme_record.h"
#include "theme/theme_sources.h"
#include "theme/tokens.h"
#include "theme/toml_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), (qsizetype)size);
    const TomlMap map = parseTomlSubset(text);
    ThemeRecord r;
    applyColourKeys(&r, map);
    applyShellKeys(&r, map);
    if (r.baseFontSize < kThemeFontMin || r.baseFontSize > kThemeFontMax) abort();
    if (r.spacingScale < kThemeScaleMin || r.spacingScale > kThemeScaleMax) abort();
    for (int v : r.roleFontSizes)
        if (v < kThemeFontMin || v > kThemeFontMax) abort();
    // Every size the window asks for stays drawable.
    if (scaledPxFor(r, 100) > 100 * kThemeScaleMax * kThemeFontMax) abort();
    roleSizeFor(r, QStringLiteral("headline"));
    return 0;
}
