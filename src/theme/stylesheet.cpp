/*
 * Keeps the application's style sheet as one text with {token} names and fills it from a token
 * map. The template is decoded once and shared; buildStyleSheet hands it to replaceTokens with the
 * values from the map, so a theme change needs a new map and a new call. Between equally specific
 * selectors Qt lets the later rule win, so rule order matters: the disabled button rule follows
 * hover, pressed, checked and focus and overrides them. Qt does not re-evaluate property selectors
 * by itself, so a widget must be repolished after a property such as tx changes.
 */
#include "theme/stylesheet.h"

namespace {

// Widgets never colour themselves: they set the dynamic properties role,
// tone, tx, locked, live and flat, and the rules below select on them.
const char *const kTemplate = R"QSS(
/* 1. Everything */
* { font-family: "{fontFamily}"; font-size: {fBody}px; }
QToolTip { background: {bg}; color: {fg}; border: 1px solid {tooltipBorder}; padding: {padY}px {padX}px; font-size: {fSmall}px; }
QMainWindow, QDialog, QMessageBox { background: {bg}; }
QLabel { color: {fg}; background: transparent; }
QFrame[role="rule"] { background: {rule}; border: none; min-height: 1px; max-height: 1px; }
QFrame[role="vrule"] { background: {rule}; border: none; min-width: 1px; max-width: 1px; }

/* 2. Buttons: the shell's Button.qml state ladder */
QPushButton, QToolButton { background: {fillNormal}; color: {fg}; border: {bw}px solid {borderNormal}; border-radius: {r}px; padding: {padY}px {padX}px; }
QPushButton:hover, QToolButton:hover { background: {fillHover}; border-color: {borderHover}; }
QPushButton:pressed, QToolButton:pressed { background: {fillPressed}; }
QPushButton:checked, QToolButton:checked { background: {fillSelected}; color: {fgBright}; }
QPushButton:focus, QToolButton:focus, QPushButton:default { border-color: {activeBorder}; }
QPushButton:disabled, QToolButton:disabled { color: {fgDisabled}; background: transparent; border-color: {rule}; }
QPushButton:flat { background: transparent; border-color: transparent; }
QPushButton:flat:hover { background: {fillHover}; border-color: {borderHover}; }
QToolButton::menu-indicator { image: none; width: 0px; }
QToolButton[role="icon"] { background: transparent; border-color: transparent; padding: {s4}px {s8}px; font-size: {fTitle}px; }
QToolButton[role="icon"]:hover { background: {fillHover}; border-color: transparent; }
QToolButton[role="icon"]:checked { color: {accentText}; background: {fillSelected}; }
QToolButton[role="icon"]:focus { border-color: {activeBorder}; }
QPushButton[role="lock"], QToolButton[role="lock"] { padding: {s2}px {padX}px; }
QPushButton[role="lock"][locked="true"], QToolButton[role="lock"][locked="true"] { background: {yellowFill}; color: {bg}; border-color: {yellowFill}; font-weight: bold; }
QToolButton[role="lock"]:focus { border-color: {activeBorder}; }
QPushButton[role="detail"] { background: transparent; color: {fgDim}; border-color: transparent; font-size: {fSmall}px; padding: 0px {s2}px; }
QPushButton[role="detail"]:hover { background: {fillHover}; color: {fg}; border-color: {borderHover}; }
QPushButton[role="detail"]:focus { border-color: {activeBorder}; }
QPushButton[role="ptt"] { font-size: {fTitle}px; font-weight: bold; min-height: {pttH}px; }
QPushButton[role="ptt"][tx="true"], QPushButton[role="ptt"][tx="true"]:hover, QPushButton[role="ptt"][tx="true"]:pressed { background: {redFill}; color: {bg}; border-color: {redFill}; }

/* 3. Inputs */
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QPlainTextEdit { background: {fillNormal}; color: {fg}; border: {bw}px solid {borderNormal}; border-radius: {r}px; padding: {inputPadY}px {padX}px; selection-background-color: {fillSelection}; selection-color: {fgBright}; }
QLineEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover, QComboBox:hover, QPlainTextEdit:hover { background: {fillHover}; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus { border-color: {activeBorder}; }
QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QComboBox:disabled, QPlainTextEdit:disabled { color: {fgDisabled}; background: transparent; border-color: {rule}; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { width: {s20}px; border: none; background: transparent; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url({glyphUp}); width: {s8}px; height: {s8}px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url({glyphDown}); width: {s8}px; height: {s8}px; }
QComboBox::drop-down { width: {s24}px; border: none; background: transparent; }
QComboBox::down-arrow { image: url({glyphDown}); width: {s10}px; height: {s10}px; }
QComboBox QAbstractItemView { background: {bg}; color: {fg}; border: 1px solid {menuBorder}; selection-background-color: {menuSelFill}; selection-color: {menuSelText}; outline: none; }
QCheckBox { color: {fg}; background: transparent; spacing: {s8}px; }
QCheckBox::indicator { width: {s14}px; height: {s14}px; border: {bw}px solid {borderNormal}; border-radius: {s2}px; background: {fillNormal}; }
QCheckBox::indicator:hover { border-color: {borderHover}; background: {fillHover}; }
QCheckBox::indicator:checked { background: {accent}; border-color: {accent}; image: url({glyphCheck}); }
QCheckBox:disabled { color: {fgDisabled}; }

/* 4. Menus: the shell's [menu] surface */
QMenu { background: {bg}; color: {fg}; border: 1px solid {menuBorder}; padding: {s4}px; }
QMenu::item { padding: {padY}px {s24}px {padY}px {padX}px; border: 1px solid transparent; border-radius: {r}px; background: transparent; }
QMenu::item:selected { background: {menuSelFill}; color: {menuSelText}; border-color: {borderHover}; }
QMenu::item:disabled { color: {fgDisabled}; }
QMenu::separator { height: 1px; background: {rule}; margin: {s4}px {s6}px; }
QMenu::indicator:checked { image: url({glyphCheckAccent}); width: {s12}px; height: {s12}px; }

/* 5. Tabs, group boxes, scroll bars, sliders (the shell's PanelSlider), splitters */
QTabWidget::pane { border: none; border-top: 1px solid {rule}; }
QTabBar::tab { background: transparent; color: {fgDim}; border: none; border-radius: {r}px; padding: {padY}px {padX}px; }
QTabBar::tab:hover { background: {fillHover}; }
QTabBar::tab:selected { background: {fillSelected}; color: {fgBright}; font-weight: bold; }
QGroupBox { border: 1px solid {rule}; border-radius: {r}px; margin-top: {s16}px; padding: {s8}px; }
QGroupBox::title { color: {section}; subcontrol-origin: margin; left: {s8}px; padding: 0px {s4}px; }
QScrollBar:vertical { background: transparent; width: {s8}px; margin: 0px; border: none; }
QScrollBar:horizontal { background: transparent; height: {s8}px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: {fillSelected}; min-height: {s24}px; border-radius: {s4}px; }
QScrollBar::handle:horizontal { background: {fillSelected}; min-width: {s24}px; border-radius: {s4}px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: {fillSelection}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QSlider { border: 1px solid transparent; border-radius: {r}px; }
QSlider:focus { border-color: {activeBorder}; }
QSlider::groove:horizontal { height: {track}px; background: {fillSelected}; border-radius: {trackR}px; }
QSlider::groove:vertical { width: {track}px; background: {fillSelected}; border-radius: {trackR}px; }
QSlider::sub-page:horizontal, QSlider::add-page:vertical { background: {fg}; border-radius: {trackR}px; }
QSlider::handle:horizontal { width: {knob}px; height: {knob}px; margin: -{knobM}px 0px; border-radius: {knobR}px; border: {knobB}px solid {bg}; background: {fg}; }
QSlider::handle:vertical { width: {knob}px; height: {knob}px; margin: 0px -{knobM}px; border-radius: {knobR}px; border: {knobB}px solid {bg}; background: {fg}; }
QSlider::handle:horizontal:hover, QSlider::handle:vertical:hover { background: {fgBright}; }
QSplitter::handle { background: {rule}; }
QSplitter::handle:vertical { height: 1px; }

/* 6. Label roles and tones */
QLabel[role="section"], QLabel[role="caption"] { color: {section}; font-size: {fCaption}px; font-weight: bold; }
QLabel[role="hint"], QLabel[role="dim"] { color: {fgDim}; font-size: {fSmall}px; }
QLabel[role="state"], QLabel[role="value"] { color: {fgBright}; font-weight: bold; }
QLabel[role="headline"] { color: {fgBright}; font-size: {fHeadline}px; font-weight: bold; }
QLabel[role="onair"] { color: {fgBright}; font-size: {fHeading}px; font-weight: bold; }
QLabel[role="empty"] { color: {fgFaintText}; font-size: {fSmall}px; padding: {s10}px; }
QLabel[role="time"] { color: {fgDim}; font-size: {fCaption}px; }
QLabel[role="call"] { color: {fg}; }
QLabel[role="call"][live="true"] { color: {fgBright}; font-weight: bold; }
QLabel[role="glyph"] { color: {fgDim}; font-size: {fTitle}px; }
QLabel[role="badge"] { color: {greenOnWash}; background: {greenWash}; border-radius: {r}px; padding: {s2}px {s6}px; font-size: {fCaption}px; font-weight: bold; }
QLabel[role="chip"] { color: {fgDim}; background: {fillHover}; border-radius: {r}px; padding: {s2}px {s6}px; font-size: {fCaption}px; }
QLabel[role="code"] { color: {fg}; background: {bgDark}; border: 1px solid {rule}; padding: {s8}px {s10}px; font-size: {fSmall}px; }
QLabel[tone="ok"] { color: {greenText}; }
QLabel[tone="warn"] { color: {yellowText}; }
QLabel[tone="error"] { color: {redText}; }
QLabel[role="dot"] { border-radius: {dotR}px; background: {fgFaint}; }
QLabel[role="dot"][tone="ok"] { background: {green}; }
QLabel[role="dot"][tone="warn"] { background: {yellow}; }
QLabel[role="dot"][tone="error"] { background: {red}; }
QLabel[role="dot"][tone="down"] { background: {fgDark}; }

/* 7. Notice bars */
*[role="banner"] { background: {yellowWash}; color: {yellowOnWash}; border: none; border-left: 2px solid {yellow}; }
*[role="banner"] QLabel { color: {yellowOnWash}; }
*[role="banner"][tone="ok"] { background: {greenWash}; color: {greenOnWash}; border-left: 2px solid {green}; }
*[role="banner"][tone="ok"] QLabel { color: {greenOnWash}; }
*[role="banner"][tone="error"] { background: {redWash}; color: {redOnWash}; border-left: 2px solid {red}; }
*[role="banner"][tone="error"] QLabel { color: {redOnWash}; }
QLabel[role="banner"]:focus { border-top: 1px solid {activeBorder}; border-bottom: 1px solid {activeBorder}; }

/* 8. Rows and the log */
*[role="row"] { background: transparent; border: 1px solid transparent; border-radius: {r}px; }
*[role="row"]:hover { background: {fillHover}; border-color: {borderHover}; }
*[role="row"]:focus { border-color: {activeBorder}; }
QPlainTextEdit[role="log"] { background: {bgDark}; border: none; border-radius: 0px; font-size: {fSmall}px; padding: {s6}px {s12}px; }

/* 9. Dialog button boxes */
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QDialogButtonBox QPushButton { min-width: {s72}px; }
)QSS";

} // namespace

// Decodes the raw text on the first call and returns the same string from then on, so the
// reference stays valid until static objects are destroyed. Its tokens are still unreplaced. A
// name in the template must match a key of buildTokens exactly: spacing names exist just for 2, 4,
// 6, 8, 10, 12, 14, 16, 20, 24 and 72, so {s18} would stay in the sheet as written. Rule blocks
// are not mistaken for tokens, because a space follows their opening brace and a token holds only
// letters, digits and underscores.
const QString &styleSheetTemplate() {
    static const QString text = QString::fromUtf8(kTemplate);
    return text;
}

// Works in a single pass, so text that a value brings in is not searched for tokens again. Units
// stand in the template and numbers come bare: with the default record the spacing unit is 1, and
// "padding: {padY}px {padX}px" becomes "padding: 6px 10px". The slider margin "-{knobM}px" carries
// its own minus sign, so knobM must not be negative; at unit 1 it is 5, giving -5px. Names absent
// from the map stay in the text, and an empty map returns the template unchanged.
QString buildStyleSheet(const TokenMap &tokens) {
    return replaceTokens(styleSheetTemplate(), tokens);
}
