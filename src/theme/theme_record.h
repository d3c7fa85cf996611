// The theme record: every colour, alpha, size and name the look is made from.
// Default-constructed it holds the built-in palette used without any theme.
#pragma once
#include <QColor>
#include <QMap>
#include <QString>

struct ThemeRecord {
    bool dark = true;
    QColor background{0x1a, 0x1b, 0x26};
    QColor foreground{0xa9, 0xb1, 0xd6};
    QColor accent{0x7a, 0xa2, 0xf7};
    QColor muted{0x41, 0x48, 0x68};
    QColor selection{0x29, 0x2e, 0x42};
    QColor darkBackground{0x13, 0x14, 0x1c};
    QColor darkerBackground{0x0e, 0x0e, 0x14};
    QColor lighterBackground{0x24, 0x28, 0x3b};
    QColor darkForeground{0x56, 0x5f, 0x89};
    QColor lightForeground{0xb4, 0xbe, 0xe6};
    QColor brightForeground{0xc0, 0xca, 0xf5};
    QColor red{0xf7, 0x76, 0x8e};
    QColor green{0x9e, 0xce, 0x6a};
    QColor yellow{0xe0, 0xaf, 0x68};
    QColor orange{0xeb, 0x92, 0x7b};
    QColor blue{0x7a, 0xa2, 0xf7};
    QColor cyan{0x44, 0x9d, 0xab};
    QColor magenta{0xad, 0x8e, 0xe6};

    double normalFillAlpha = 0.04;
    double hoverFillAlpha = 0.08;
    double selectedFillAlpha = 0.18;
    double pressedFillAlpha = 0.22;
    double selectionFillAlpha = 0.35;
    double normalBorderAlpha = 0.40;
    double hoverBorderAlpha = 0.25;
    double focusBorderAlpha = 0.25;
    int borderWidth = 1;

    // The border and menu colours always hold a value; the theme reader
    // fills them from the colours above when the shell file does not.
    QColor activeBorder{0x7a, 0xa2, 0xf7};
    QColor activeBorderForeground{0xa9, 0xb1, 0xd6};
    QColor menuBorder{0xa9, 0xb1, 0xd6};
    QColor menuSelectedText{0x7a, 0xa2, 0xf7};
    double menuSelectedFillAlpha = 0.08;
    QColor tooltipBorder{0xa9, 0xb1, 0xd6};
    QColor popupBorder{0x7a, 0xa2, 0xf7};

    int baseFontSize = 12;
    double spacingScale = 1.0;
    bool spacingScalesWithFont = true;
    int cornerRadius = 0;
    QMap<QString, int> roleFontSizes;
    QString fontFamily = QStringLiteral("monospace");
    QString themeName;
    bool themeFound = false;
};
