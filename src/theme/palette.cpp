/*
 * Builds the application's QPalette from a finished theme record. A first pass writes the roles
 * for all colour groups at once, and a second one then replaces three text roles in the Disabled
 * group. That order matters: a later write to QPalette::All would wipe the disabled colours.
 */
#include "theme/palette.h"

#include "theme/colour_parse.h"

QPalette buildPalette(const ThemeRecord &r) {
    const QColor bg = r.background;
    const QColor fg = r.foreground;
    QPalette p;
    auto all = [&p](QPalette::ColorRole role, const QColor &c) {
        p.setColor(QPalette::All, role, c);
    };
    all(QPalette::Window, bg);
    all(QPalette::Base, bg);
    all(QPalette::Button, bg);
    all(QPalette::ToolTipBase, bg);
    all(QPalette::WindowText, fg);
    all(QPalette::Text, fg);
    all(QPalette::ButtonText, fg);
    all(QPalette::ToolTipText, fg);
    all(QPalette::AlternateBase, r.lighterBackground);
    all(QPalette::BrightText, r.brightForeground);
    all(QPalette::HighlightedText, r.brightForeground);
    // selectionFillAlpha also makes the fillSelection token, so selections in the palette and in
    // the style sheet follow one setting.
    all(QPalette::Highlight, mixColour(bg, fg, r.selectionFillAlpha));
    all(QPalette::PlaceholderText, mixColour(fg, bg, 0.5));
    all(QPalette::Link, r.accent);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    all(QPalette::Accent, r.accent);
#endif
    all(QPalette::LinkVisited, r.magenta);
    all(QPalette::Light, mixColour(bg, fg, 0.20));
    all(QPalette::Midlight, mixColour(bg, fg, 0.12));
    all(QPalette::Mid, mixColour(bg, fg, 0.30));
    all(QPalette::Dark, r.darkBackground);
    all(QPalette::Shadow, r.darkerBackground);

    // Tooltip text gets no disabled colour of its own and keeps the plain foreground.
    const QColor disabledText = mixColour(fg, bg, 0.55);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}
