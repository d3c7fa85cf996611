/*
 * Puts a push-to-talk key into Hyprland's bindings.lua, takes it out again, and asks the running
 * Hyprland about its binds through hyprctl. Key text goes through parseChord(), which yields a
 * modifier mask and an upper-cased key, and chordText() turns these back into one written form.
 * bind() checks the key, backs the file up, replaces the text between two markers, reloads
 * Hyprland and restores the old bytes when the reported errors have changed. Nothing is remembered
 * between calls: the file and the bind list are read anew whenever they are needed.
 */
#include "ptt/hyprland_binding.h"

#include "base/files.h"
#include "base/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdlib>
#include <unistd.h>

// The regular expression in currentPttKey() spells this name out again, so the two must change
// together.
const char *const HyprlandBinding::kShortcut = "Relvane:ptt";
// Our own bind is recognised in Hyprland's list by exactly this text, both to find the current key
// and to leave it out when looking for clashes.
const char *const HyprlandBinding::kDescription = "Relvane push-to-talk";
// The markers stand in users' files. With other texts here, a block already written would no
// longer be found, and bind() would append a second one.
const char *const HyprlandBinding::kStartMarker = "-- >>> Relvane push-to-talk";
const char *const HyprlandBinding::kEndMarker = "-- <<< Relvane push-to-talk";

namespace {

struct Modifier {
    const char *name;
    int bit;
};
// Hyprland's names in the order chords are written.
const Modifier kModifiers[] = {
    {"SUPER", HyprlandBinding::Super}, {"CTRL", HyprlandBinding::Ctrl},
    {"ALT", HyprlandBinding::Alt},     {"SHIFT", HyprlandBinding::Shift},
    {"CAPS", HyprlandBinding::Caps},   {"MOD2", HyprlandBinding::Mod2},
    {"MOD3", HyprlandBinding::Mod3},   {"MOD5", HyprlandBinding::Mod5},
};
// Accepted when reading only. chordText() writes from the table above, so "LOGO" comes back as
// "SUPER".
const Modifier kAliases[] = {
    {"WIN", HyprlandBinding::Super},    {"LOGO", HyprlandBinding::Super},
    {"MOD4", HyprlandBinding::Super},   {"MOD1", HyprlandBinding::Alt},
    {"CONTROL", HyprlandBinding::Ctrl},
};

// Expects upper-cased text. 0 can stand for "no modifier" because no modifier has an empty bit.
int modifierBit(const QString &upper) {
    for (const Modifier &m : kModifiers)
        if (upper == QLatin1String(m.name)) return m.bit;
    for (const Modifier &m : kAliases)
        if (upper == QLatin1String(m.name)) return m.bit;
    return 0;
}

QByteArray local(const QString &s) {
    return s.toLocal8Bit();
}

// The whole file; empty when it is missing or cannot be read. `readable`
// says which: false for a file that is there but is no regular file of sane
// size (a FIFO or a device in its place must not block or fill the window's
// thread), or that cannot be opened.
QByteArray readAll(const QString &path, bool *existed = nullptr, bool *readable = nullptr) {
    if (existed) *existed = QFile::exists(path);
    if (readable) *readable = true;
    char *data = nullptr;
    size_t length = 0;
    char why[128];
    if (read_regular_file(QFile::encodeName(path).constData(), 4 * 1024 * 1024, &data, &length, why,
                          sizeof why) != 0) {
        // A missing file is an ordinary empty result and leaves `readable` true, so that bind()
        // can tell a file it may create from one it must leave alone.
        if (readable && QFile::exists(path)) {
            *readable = false;
            log_warn("ptt: cannot read %s: %s", QFile::encodeName(path).constData(), why);
        }
        return QByteArray();
    }
    QByteArray out(data, (qsizetype)length);
    free(data);
    return out;
}

// Replaces bindings.lua atomically; a bindings.lua that is a symbolic link
// (dotfiles kept in a repository) stays a link and its target is written.
bool writeAtomic(const QString &path, const QByteArray &bytes, QString *message) {
    rlv_write_opts opts;
    opts.follow_link = true;
    const int rc = write_file_replace(QFile::encodeName(path).constData(), bytes.constData(),
                                      (size_t)bytes.size(), opts);
    if (rc == RLV_WRITE_OK) return true;
    if (message)
        *message = rc == RLV_WRITE_CANNOT_CREATE
                       ? HyprlandBinding::tr("Could not open %1 for writing.").arg(path)
                       : HyprlandBinding::tr("Could not save %1.").arg(path);
    return false;
}

// [start, end) of the marked block, including one newline after the end
// marker; start < 0 when there is none.
std::pair<qsizetype, qsizetype> findBlock(const QByteArray &text) {
    const QByteArray start(HyprlandBinding::kStartMarker), end(HyprlandBinding::kEndMarker);
    const qsizetype s = text.indexOf(start);
    if (s < 0) return {-1, -1};
    // The end marker is searched for from the start marker on, so one that stands earlier does not
    // count. A start without an end is treated as no block.
    const qsizetype e = text.indexOf(end, s);
    if (e < 0) return {-1, -1};
    qsizetype stop = e + end.size();
    // The newline belongs to the block because buildBlock() ends with one; replacing a block
    // therefore adds no empty line each time.
    if (stop < text.size() && text.at(stop) == '\n') ++stop;
    return {s, stop};
}

// Removes the file that writeAtomic() created at `path` (through a link).
void removeWritten(const QString &path) {
    char target[1024];
    // Unlinking the resolved target leaves a symbolic link in place, as it was before the write.
    if (file_link_target(QFile::encodeName(path).constData(), target, sizeof target) == 0)
        unlink(target);
}

QJsonArray bindList() {
    bool ok = false;
    const QByteArray out =
        HyprlandBinding::runHyprctl({QStringLiteral("binds"), QStringLiteral("-j")}, &ok);
    // Failure, unreadable JSON and an empty list all look the same to the callers: an array
    // without entries.
    if (!ok) return QJsonArray();
    return QJsonDocument::fromJson(out).array();
}

} // namespace

bool HyprlandBinding::underHyprland() {
    return !qEnvironmentVariableIsEmpty("HYPRLAND_INSTANCE_SIGNATURE");
}

QString HyprlandBinding::bindingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/hypr/bindings.lua");
}

HyprlandBinding::Chord HyprlandBinding::parseChord(const QString &text) {
    // Any run of blanks and plus signs separates, so "SUPER+GRAVE" and "super grave" split alike.
    // A plus sign can therefore not be the key itself.
    static const QRegularExpression separators(QStringLiteral("[\\s+]+"));
    static const QRegularExpression keyChars(QStringLiteral("^[A-Z0-9_:]+$"));
    Chord c;
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty()) return c;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int bit = modifierBit(parts[i].toUpper());
        // The mask may already hold earlier modifiers here, so callers must look at `ok` before
        // using it.
        if (!bit) return c;
        c.mask |= bit;
    }
    c.key = parts.last().toUpper();
    // "SUPER + SHIFT" fails because its last part is a modifier. The character check also keeps
    // quotation marks and backslashes out of a parsed key.
    c.ok = !modifierBit(c.key) && keyChars.match(c.key).hasMatch();
    return c;
}

QString HyprlandBinding::chordText(int mask, const QString &key) {
    QStringList parts;
    // The order comes from the table, not from the input: "shift+super+x" is written "SUPER +
    // SHIFT + X".
    for (const Modifier &m : kModifiers)
        if (mask & m.bit) parts << QLatin1String(m.name);
    parts << key;
    return parts.join(QStringLiteral(" + "));
}

QString HyprlandBinding::chordToCanonical(const QString &text) {
    const Chord c = parseChord(text);
    return c.ok ? chordText(c.mask, c.key) : text.trimmed();
}

QString HyprlandBinding::luaQuote(const QString &text) {
    QString s = text;
    // Backslashes have to be doubled first. In the other order the backslash put before a
    // quotation mark would itself be doubled, and the mark would end the Lua string early.
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

bool HyprlandBinding::validateKey(const QString &text, QString *error) {
    const Chord c = parseChord(text);
    if (!c.ok) {
        if (error)
            *error = tr("\"%1\" is not a key combination. Write it the way Hyprland does, for "
                        "example SUPER + GRAVE.")
                         .arg(text.trimmed());
        return false;
    }
    // Shift and Caps together are 3 and the other modifier bits start at 4, so a larger mask holds
    // at least one of those. CTRL + A has mask 4 and passes; SHIFT + A has mask 1 and goes on to
    // the key check.
    if (c.mask > (Shift | Caps)) return true;
    // The numbers run from F1 to F24; F25 does not match.
    static const QRegularExpression untyped(
        QStringLiteral("^(F([1-9]|1[0-9]|2[0-4])|PAUSE|SCROLL_LOCK|INSERT|MENU)$"));
    if (untyped.match(c.key).hasMatch()) return true;
    if (error)
        *error = tr("%1 on its own is a key you type. As a global push-to-talk key it would "
                    "transmit every time you pressed it in any application. Add SUPER, CTRL or "
                    "ALT, or use a key nobody types, such as F12 or PAUSE.")
                     .arg(chordText(c.mask, c.key));
    return false;
}

QString HyprlandBinding::buildBlock(const QString &chord, const QString &existingDescription) {
    QString b;
    b += QLatin1String(kStartMarker) + QLatin1Char('\n');
    b += QStringLiteral(
        "-- Written by Relvane (Preferences > Push-to-talk). Hyprland passes both\n");
    b += QStringLiteral("-- the press and the release to Relvane, so holding the key transmits.\n");
    if (!existingDescription.isEmpty()) {
        // The description goes into a Lua line comment, which ends at a line break; without this,
        // the rest of a description of several lines would be read as code.
        QString flat = existingDescription;
        flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        b += QStringLiteral("-- %1 was: %2\n").arg(chord, flat);
        // The unbind names the same chord as the bind below, so it has to come first.
        b += QStringLiteral("hl.unbind(%1)\n").arg(luaQuote(chord));
    }
    // Chord and shortcut name stay on one line because currentPttKey() looks for both in a single
    // line of the file.
    b += QStringLiteral("hl.bind(%1, hl.dsp.global(%2),\n")
             .arg(luaQuote(chord), luaQuote(QLatin1String(kShortcut)));
    b += QStringLiteral("        { description = %1 })\n")
             .arg(luaQuote(QLatin1String(kDescription)));
    b += QLatin1String(kEndMarker) + QLatin1Char('\n');
    return b;
}

QByteArray HyprlandBinding::runHyprctl(const QStringList &arguments, bool *ok) {
    if (ok) *ok = false;
    QProcess p;
    // Error output is kept apart so that it cannot mix with the JSON the callers parse.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("hyprctl"), arguments);
    // This blocks the calling thread: up to 3 s for the start, up to 3 s more for the end, and up
    // to 1 s after a kill.
    if (!p.waitForStarted(3000)) return QByteArray();
    if (!p.waitForFinished(3000)) {
        p.kill();
        // Waits for the killed process so that the QProcess is not destroyed while it still runs.
        p.waitForFinished(1000);
        return QByteArray();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return QByteArray();
    if (ok) *ok = true;
    return p.readAllStandardOutput();
}

QString HyprlandBinding::configErrors() {
    bool ok = false;
    const QByteArray out = runHyprctl({QStringLiteral("configerrors")}, &ok);
    return ok ? QString::fromUtf8(out).trimmed() : QString();
}

QString HyprlandBinding::currentPttKey() {
    if (!underHyprland()) return QString();
    for (const QJsonValue &v : bindList()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("description")).toString() != QLatin1String(kDescription))
            continue;
        const QString key = o.value(QStringLiteral("key")).toString().toUpper();
        // An entry without a key name cannot be written as a chord, so the search goes on.
        if (key.isEmpty()) continue;
        return chordText(o.value(QStringLiteral("modmask")).toInt(0), key);
    }
    // Used when the list shows no bind of ours, for instance because hyprctl did not answer. The
    // line must begin with hl.bind( or o.bind( after optional blanks, so one commented out with
    // "--" is not taken; the first match wins.
    static const QRegularExpression line(
        QStringLiteral("^\\s*(?:hl|o)\\.bind\\(\\s*\"([^\"]+)\".*Relvane:ptt"));
    const QString text = QString::fromUtf8(readAll(bindingsPath()));
    for (const QString &l : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch()) return chordToCanonical(m.captured(1));
    }
    return QString();
}

QString HyprlandBinding::existingBindingOf(const QString &chord) {
    const Chord c = parseChord(chord);
    if (!c.ok) return QString();
    for (const QJsonValue &v : bindList()) {
        const QJsonObject o = v.toObject();
        const QString description = o.value(QStringLiteral("description")).toString();
        // Our own bind is no clash: choosing the same key again must not report it as taken.
        if (description == QLatin1String(kDescription)) continue;
        // Masks must be equal, not just overlap: SUPER + F12 does not clash with SUPER + SHIFT +
        // F12.
        if (o.value(QStringLiteral("modmask")).toInt(0) != c.mask) continue;
        if (o.value(QStringLiteral("key")).toString().compare(c.key, Qt::CaseInsensitive) != 0)
            continue;
        // Binds inside a submap are passed over; only those of the top level count.
        if (!o.value(QStringLiteral("submap")).toString().isEmpty()) continue;
        return description.isEmpty() ? tr("an existing binding") : description;
    }
    return QString();
}

bool HyprlandBinding::bind(const QString &chordIn, const QString &existingDescription,
                           QString *message) {
    if (!underHyprland()) {
        if (message) *message = tr("Hyprland is not running in this session.");
        return false;
    }
    // The written form is both what is checked and what goes into the file. Text that does not
    // parse comes back trimmed and is turned down by validateKey().
    const QString chord = chordToCanonical(chordIn);
    if (!validateKey(chord, message)) return false;

    const QString path = bindingsPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    bool existed = false, readable = true;
    const QByteArray before = readAll(path, &existed, &readable);
    if (!readable) {
        // Writing now would replace what could not be read with the block.
        if (message) *message = tr("Could not read %1, so it was left as it is.").arg(path);
        return false;
    }
    // Taken before the file changes, so that errors the configuration already had are not blamed
    // on the new block.
    const QString errorsBefore = configErrors();

    if (existed) {
        // The backup holds the bytes just read. One backup per second is
        // named by the second; a second change in the same second gets its
        // own name rather than overwriting the first.
        const QString stem =
            path + QStringLiteral(".bak.") + QString::number(QDateTime::currentSecsSinceEpoch());
        QString backup = stem;
        int rc = -1;
        for (int n = 1; n < 100; ++n) {
            rc = write_file_new(QFile::encodeName(backup).constData(), before.constData(),
                                (size_t)before.size(), 0644);
            // Only a name already in use leads to another try, with "-1", "-2" and so on at the
            // end; a different error would not go away with a new name.
            if (rc == 0 || errno != EEXIST) break;
            backup = stem + QLatin1Char('-') + QString::number(n);
        }
        // Without a backup the file is not touched.
        if (rc != 0) {
            if (message) *message = tr("Could not back up %1 before changing it.").arg(path);
            return false;
        }
    }

    const QByteArray block = buildBlock(chord, existingDescription).toUtf8();
    QByteArray after;
    // An existing block is replaced where it stands, leaving the text around it alone. Otherwise
    // the block goes to the end after an empty line, and a last line without a newline gets one
    // first.
    const auto [s, e] = findBlock(before);
    if (s >= 0) {
        after = before;
        after.replace(s, e - s, block);
    } else {
        after = before;
        if (!after.isEmpty() && !after.endsWith('\n')) after += '\n';
        after += '\n';
        after += block;
    }
    if (!writeAtomic(path, after, message)) return false;

    bool reloaded = false;
    runHyprctl({QStringLiteral("reload")}, &reloaded);
    const QString errorsAfter = configErrors();
    // Unchanged errors count as accepted: a configuration that already reported one fault can
    // still get a key, as long as the report reads the same afterwards.
    if (errorsAfter.isEmpty() || errorsAfter == errorsBefore) {
        log_info("ptt: bound %s to %s in %s", local(chord).constData(), kShortcut,
                 QFile::encodeName(path).constData());
        if (!reloaded)
            log_warn("ptt: hyprctl reload did not answer; Hyprland reloads on save anyway");
        return true;
    }

    // Put back exactly what was there (a file that did not exist goes away).
    if (existed)
        writeAtomic(path, before, nullptr);
    else
        removeWritten(path);
    // Hyprland has already been told to load the rejected text, so it must load the restored file
    // too.
    runHyprctl({QStringLiteral("reload")});
    log_err("ptt: Hyprland rejected the binding, rolled back: %s", local(errorsAfter).constData());
    if (message)
        *message = tr("Hyprland rejected the binding, so bindings.lua was put back as it "
                      "was.\n\n%1")
                       .arg(errorsAfter);
    return false;
}

bool HyprlandBinding::remove(QString *message) {
    const QString path = bindingsPath();
    const QByteArray before = readAll(path);
    auto [s, e] = findBlock(before);
    if (s < 0) return true;
    // Takes back the empty line that bind() put before the block. From "x" and a newline, bind()
    // makes the block start at 3; s moves to 2, and the cut leaves "x" and its newline.
    if (s >= 2 && before.at(s - 1) == '\n' && before.at(s - 2) == '\n') --s;
    QByteArray after = before;
    after.remove(s, e - s);
    if (!writeAtomic(path, after, message)) return false;
    // The block is cut out in other sessions too; only the reload needs a running Hyprland.
    if (underHyprland()) runHyprctl({QStringLiteral("reload")});
    log_info("ptt: removed the push-to-talk binding from %s", QFile::encodeName(path).constData());
    return true;
}

void HyprlandBinding::editBindings() {
    const QString path = bindingsPath();
    const QString editor = QStandardPaths::findExecutable(QStringLiteral("omarchy-launch-editor"));
    // An editor that is found but does not start falls through to xdg-open.
    if (!editor.isEmpty() && QProcess::startDetached(editor, {path})) return;
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}
