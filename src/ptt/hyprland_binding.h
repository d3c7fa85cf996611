// HyprlandBinding: the push-to-talk key in Hyprland's own configuration.
//
// Under Hyprland the portal only registers the shortcut "Relvane:ptt"; the
// key that fires it is bound in ~/.config/hypr/bindings.lua. This class
// writes, replaces and removes one marked block there, says which key is
// bound now, and refuses keys people type. hyprctl is always run with an
// argument list, never through a shell. It asks and shows nothing itself:
// results and sentences for the user go back to the caller.
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

class HyprlandBinding {
    Q_DECLARE_TR_FUNCTIONS(HyprlandBinding)
  public:
    // Hyprland's modifier bits.
    enum : int {
        Shift = 1,
        Caps = 2,
        Ctrl = 4,
        Alt = 8,
        Mod2 = 16,
        Mod3 = 32,
        Super = 64,
        Mod5 = 128,
    };
    struct Chord {
        int mask = 0;
        QString key; // upper-cased
        bool ok = false;
    };

    static const char *const kShortcut;    // "Relvane:ptt"
    static const char *const kDescription; // how our bind shows in Hyprland's list
    static const char *const kStartMarker;
    static const char *const kEndMarker;

    // HYPRLAND_INSTANCE_SIGNATURE is set and not empty.
    static bool underHyprland();
    // <generic config dir>/hypr/bindings.lua
    static QString bindingsPath();

    // "LOGO+grave", "super + grave" and "SUPER+GRAVE" all read as SUPER,
    // GRAVE. Every part but the last must be a modifier; the key must not be
    // one, and may only hold letters, digits, '_' and ':'.
    static Chord parseChord(const QString &text);
    // The written form: modifiers in Hyprland's order, then the key, joined
    // by " + ".
    static QString chordText(int mask, const QString &key);
    // The written form of `text`, or the trimmed text when it does not parse.
    static QString chordToCanonical(const QString &text);
    static QString luaQuote(const QString &text);
    // False, with a sentence for the user, for text that is no chord or for a
    // key people type (no modifier but SHIFT or CAPS, and not a function key,
    // PAUSE, SCROLL_LOCK, INSERT or MENU).
    static bool validateKey(const QString &text, QString *error);
    // The marked block; `existingDescription` non-empty adds the note and the
    // unbind line for another binding of the same chord.
    static QString buildBlock(const QString &chord, const QString &existingDescription);

    // Standard output of hyprctl (3 s at most); `ok` only on exit status 0.
    static QByteArray runHyprctl(const QStringList &arguments, bool *ok = nullptr);
    // Trimmed output of "hyprctl configerrors"; empty when that fails.
    static QString configErrors();
    // The written chord bound to "Relvane:ptt": Hyprland's bind list first,
    // bindings.lua second; empty when none or not under Hyprland.
    static QString currentPttKey();
    // The description of another top-level bind of `chord` in Hyprland's
    // list ("an existing binding" when it has none); empty when there is none.
    static QString existingBindingOf(const QString &chord);

    // Writes the block for `chord` (backup first, atomic replace, reload) and
    // puts the previous bytes back when Hyprland reports a new configuration
    // error. False with a message for the user on failure.
    static bool bind(const QString &chord, const QString &existingDescription, QString *message);
    // Cuts the block out (success without writing when there is none).
    static bool remove(QString *message);

    // Opens bindings.lua in omarchy-launch-editor, else with xdg-open.
    static void editBindings();
};
