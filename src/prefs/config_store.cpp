/*
 * Holds edits of configuration keys, writes them into the existing file's text, and builds a first
 * file from the key table. A key is looked up in pending_ (staged), then saved_ (written by an
 * earlier save), then the running record, which stays unaltered. set() fills pending_; save()
 * reads the file, gives its bytes and pending_ to rewrite(), replaces the file and copies the
 * staged values to saved_. rewrite() uses commentStart() to find where values end and
 * formatValue() to escape new ones. writeStarterConfig() stands apart from the class but shares
 * fieldText() and formatValue() with it.
 */
#include "prefs/config_store.h"

#include "base/config.h"
#include "base/config_keys.h"
#include "base/files.h"
#include "base/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// rewrite() finds the block of an earlier save by comparing whole trimmed lines with this text. If
// it changes, files with the old marker get a second block.
const char kMarker[] = "# --- added by Relvane ---";

// The context name is part of the lookup in the translation catalogue, so it must match the one
// there. fileText() below uses a different one.
QString storeText(const char *s) {
    return QCoreApplication::translate("ConfigStore", s);
}

// A key as every operation sees it: lower case (ASCII rules, as the reader).
QString normKey(const QString &key) {
    // Letters outside A to Z stay as they are, whatever the locale. pending_ and saved_ are keyed
    // by this form, so a lookup with the raw spelling could miss.
    QString out = key;
    for (QChar &c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + 32);
    return out;
}

// The value of a key in the text form the file writes (reals with
// `decimals` places).
QString fieldText(const rlv_config *cfg, const rlv_config_key &k, int decimals = 7) {
    // The table gives each field's byte offset in the record; kind decides the type it is read as,
    // so the two must agree with the struct.
    const char *base = reinterpret_cast<const char *>(cfg) + k.offset;
    switch (k.kind) {
    case RLV_KEY_TEXT:
    case RLV_KEY_CALL:
    case RLV_KEY_PATH:
    case RLV_KEY_CHOICE:
        // strnlen stops at the field's size, so a text that fills its field without a NUL is not
        // read past its end.
        return QString::fromUtf8(base, (qsizetype)strnlen(base, k.size));
    case RLV_KEY_INT:
        return QString::number(*reinterpret_cast<const int32_t *>(base));
    case RLV_KEY_UINT:
        return QString::number(*reinterpret_cast<const uint32_t *>(base));
    case RLV_KEY_REAL:
        return QString::number(*reinterpret_cast<const double *>(base), 'f', decimals);
    case RLV_KEY_BOOL:
        // The same words setBool() stages, so switching a setting back to its running value
        // compares equal in set().
        return *reinterpret_cast<const int32_t *>(base) ? QStringLiteral("on")
                                                        : QStringLiteral("off");
    case RLV_KEY_TGLIST: {
        const auto *list = reinterpret_cast<const rlv_tg_list *>(base);
        char out[1024];
        // Clamps the count to 0..RLV_TG_LIST_MAX before the entries are passed on, so a bad count
        // cannot reach past the array.
        int n =
            list->count < 0 ? 0 : (list->count > RLV_TG_LIST_MAX ? RLV_TG_LIST_MAX : list->count);
        config_format_tg_list(out, list->entries, n);
        return QString::fromUtf8(out);
    }
    }
    return QString();
}

// A fixed ASCII set, independent of the locale. Bytes from 0x80 up never match, so trimming cannot
// cut into a UTF-8 character.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isBlank(const QByteArray &line) {
    for (char c : line)
        if (!isSpace(c)) return false;
    return true;
}

// Columns the bytes take: characters when they are UTF-8, bytes otherwise.
int displayWidth(const QByteArray &bytes) {
    // The decoder works when its result is converted to QString, so hasError() has meaning only
    // after that line. Counting UCS-4 units makes a character outside the 16-bit range one column,
    // not two.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) return (int)bytes.size();
    return (int)text.toUcs4().size();
}

// The one value line of a key: the part before the first '=', the spacing
// after it, the value and what follows. Only the value and, for a trailing
// comment, the padding before the comment change.
QByteArray rewriteLine(const QByteArray &line, int c, const QByteArray &value) {
    // Needs a line whose first '=' lies before the comment, which rewrite() has checked. With
    // value 12, "gain = 5    # x" becomes "gain = 12   # x": the text grows from 8 to 9 columns,
    // so 3 spaces of padding keep the comment at column 12.
    const int end = c >= 0 ? c : (int)line.size();
    const int eq = (int)line.indexOf('=');
    int vstart = eq + 1;
    // Leaves out '\r' on purpose: in an empty value with a CRLF end, the CR must remain after the
    // new value, not count as spacing before it.
    while (vstart < end && (line[vstart] == ' ' || line[vstart] == '\t' || line[vstart] == '\v' ||
                            line[vstart] == '\f'))
        vstart++;
    int vend = end;
    while (vend > vstart && isSpace(line[vend - 1]))
        vend--;
    QByteArray spacing = line.mid(eq + 1, vstart - eq - 1);
    if (spacing.isEmpty()) spacing = " ";
    QByteArray out = line.left(eq + 1) + spacing + value;
    // What follows the value here is trailing white space, including the CR of a CRLF line, and
    // goes back unchanged.
    if (c < 0) return out + line.mid(vend);
    const QByteArray gap = line.mid(vend, c - vend);
    if (gap.contains('\t')) {
        // Tab-aligned comments keep their own alignment.
        out += gap;
    } else {
        const int column = displayWidth(line.left(c));
        const int width = displayWidth(out);
        // A value too long for the old column still gets one space before the comment. "gain=5 #
        // x" with 12 becomes "gain= 12 # x".
        out += QByteArray(width < column ? column - width : 1, ' ');
    }
    return out + line.mid(c);
}

} // namespace

ConfigStore::ConfigStore(const rlv_config *cfg, const QString &path) : cfg_(cfg), path_(path) {}

QString ConfigStore::runningText(const rlv_config *cfg, const QString &key) {
    if (!cfg) return QString();
    const rlv_config_key *k = config_key_find(normKey(key).toUtf8().constData());
    // Unknown and terminal-only keys both read as empty, which callers cannot tell from a key
    // whose value is empty.
    if (!k || k->terminal_only) return QString();
    return fieldText(cfg, *k);
}

// saved_ comes before the running record because a save does not change that record; otherwise a
// value just written would seem to jump back.
QString ConfigStore::value(const QString &key) const {
    const QString k = normKey(key);
    auto it = pending_.constFind(k);
    if (it != pending_.constEnd()) return it.value();
    it = saved_.constFind(k);
    if (it != saved_.constEnd()) return it.value();
    return runningText(cfg_, k);
}

// Text that is not a whole decimal number in int range gives 0, so "3.5" and an empty value look
// the same as a real 0.
int ConfigStore::intValue(const QString &key) const {
    bool ok = false;
    const int n = value(key).toInt(&ok, 10);
    return ok ? n : 0;
}

// Ignores case and outer spaces. Other text, including an empty value, counts as off.
bool ConfigStore::boolValue(const QString &key) const {
    const QString v = value(key).trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("on") || v == QLatin1String("yes") ||
           v == QLatin1String("true");
}

// Compares with what the file is taken to hold: the last saved value, or else the running one. If
// 5 is running and 8 was saved, setting 5 stages it again, while setting 8 drops the edit. The
// comparison is by exact text, so "0.5" differs from a real's "0.5000000" and is staged.
void ConfigStore::set(const QString &key, const QString &text) {
    const QString k = normKey(key);
    pending_.remove(k);
    auto it = saved_.constFind(k);
    if (text == (it != saved_.constEnd() ? it.value() : runningText(cfg_, k))) return;
    pending_.insert(k, text);
}

void ConfigStore::unstage(const QString &key) {
    pending_.remove(normKey(key));
}

void ConfigStore::setInt(const QString &key, int n) {
    set(key, QString::number(n));
}

void ConfigStore::setBool(const QString &key, bool on) {
    set(key, on ? QStringLiteral("on") : QStringLiteral("off"));
}

// A backslash hides a '#' or ';' right after it, and no other character. In "a\#b # c" the first
// '#' is skipped and the result is 5, the offset of the second. Quotes have no effect here, so
// formatValue() escapes these characters inside quotes too.
int ConfigStore::commentStart(const QByteArray &line) {
    const int n = (int)line.size();
    for (int i = 0; i < n; i++) {
        const char c = line[i];
        if (c == '\\') {
            if (i + 1 >= n) return -1;
            if (line[i + 1] == '#' || line[i + 1] == ';') i++;
            continue;
        }
        if (c == '#' || c == ';') return i;
    }
    return -1;
}

QByteArray ConfigStore::formatValue(const QString &text) {
    QByteArray v = text.toUtf8();
    // A value is one line: line breaks (and NUL, which would end it early)
    // must not reach the file, where they would start a line of their own.
    for (char &c : v)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    v.replace("#", "\\#");
    v.replace(";", "\\;");
    const bool edgeSpace = !v.isEmpty() && (isSpace(v.front()) || isSpace(v.back()));
    // The reader drops one pair of matching outer quotes, so a value that
    // has them needs another pair to come back whole.
    const bool quoted =
        v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    // Outer spaces need the quotes because white space around a value is not part of it. A value a
    // #b ends up as a \#b without quotes, and one that is already "x" becomes ""x"".
    if (edgeSpace || quoted) v = '"' + v + '"';
    return v;
}

// Splitting and joining at '\n' gives untouched lines back byte for byte. The first pass replaces
// values of keys the file has; keys not seen there are then added. The keys of `values` must
// already be lower case, or they match no line and are appended as new.
QByteArray ConfigStore::rewrite(const QByteArray &original, const QMap<QString, QString> &values) {
    QList<QByteArray> lines = original.split('\n');
    const int firstBreak = (int)original.indexOf('\n');
    // The first line break decides the ending for added lines. The test for > 0 also covers a file
    // with no break or one that starts with it, where there is no byte before.
    const bool crlf = firstBreak > 0 && original[firstBreak - 1] == '\r';
    const QByteArray cr = crlf ? QByteArray("\r") : QByteArray();

    QSet<QString> seen;
    int marker = -1;
    for (int i = 0; i < lines.size(); i++) {
        const QByteArray &line = lines[i];
        if (line.trimmed() == kMarker) marker = i;
        const int c = commentStart(line);
        // A commented-out "#gain = 5" leaves nothing before the comment, so it is not taken for
        // the key and stays as it is.
        const QByteArray code = (c >= 0 ? line.left(c) : line).trimmed();
        const int eq = (int)code.indexOf('=');
        if (eq < 0) continue;
        const QString key = normKey(QString::fromUtf8(code.left(eq).trimmed()));
        auto it = values.constFind(key);
        if (key.isEmpty() || it == values.constEnd()) continue;
        // Runs for each line with the key, so duplicates all get the new value and it does not
        // matter which one a reader takes.
        lines[i] = rewriteLine(line, c, formatValue(it.value()));
        seen.insert(key);
    }

    QList<QByteArray> added;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (!seen.contains(it.key()))
            added.append(it.key().toUtf8() + " = " + formatValue(it.value()) + cr);
    // Also the way out when `values` is empty. A missing final line break stays missing here.
    if (added.isEmpty()) return lines.join('\n');

    if (marker >= 0) {
        // The block from an earlier save takes the new keys as well.
        int end = marker + 1;
        // The block ends at the first blank line. A file that ends in a line break has an empty
        // last entry after the split, so new lines go in before it and the break survives.
        while (end < lines.size() && !isBlank(lines[end]))
            end++;
        if (end == lines.size()) {
            lines.append(added);
            // Here the block's last line had no break; the empty entry makes the join end the file
            // with one.
            lines.append(QByteArray());
        } else {
            for (int i = 0; i < added.size(); i++)
                lines.insert(end + i, added[i]);
        }
        return lines.join('\n');
    }
    // An empty file splits into one empty entry. Dropping it puts the marker on the first line,
    // and it keeps last() below from being called on an empty list.
    if (lines.size() == 1 && lines[0].isEmpty()) {
        lines.clear();
    } else {
        if (lines.last().isEmpty()) lines.removeLast(); // the final line break
        // Sets the block off with one blank line unless there is one already. "a = 1" plus a new
        // key b gives a = 1, blank, marker, b = 2 and a final break.
        if (!isBlank(lines.last())) lines.append(cr);
    }
    lines.append(QByteArray(kMarker) + cr);
    lines.append(added);
    lines.append(QByteArray());
    return lines.join('\n');
}

// With nothing staged this succeeds without looking at the path or the file. The file must already
// exist, as it is opened for reading first. pending_ is cleared only after a successful write, so
// a failed save can be tried again.
bool ConfigStore::save(QString *error) {
    auto fail = [error](const QString &msg) {
        if (error) *error = msg;
        return false;
    };
    if (pending_.isEmpty()) return true;
    if (path_.isEmpty()) return fail(storeText("No configuration file path is set."));

    const QByteArray encoded = QFile::encodeName(path_);
    const QString cannotRead = storeText("Could not read %1.").arg(path_);
    const int fd = open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(cannotRead);
    struct stat wasRead {};
    QByteArray original;
    // The state is taken from the open descriptor and before the first read, so it belongs to the
    // file being read and predates its contents. Directories and other non-regular files are
    // refused.
    bool readOk = fstat(fd, &wasRead) == 0 && S_ISREG(wasRead.st_mode);
    char buf[65536];
    while (readOk) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated. A real error clears readOk, so a partly read
        // file is never rewritten as if it were whole.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readOk = false;
        if (n <= 0) break;
        original.append(buf, (qsizetype)n);
    }
    close(fd);
    if (!readOk) return fail(cannotRead);

    const QByteArray updated = rewrite(original, pending_);
    rlv_write_opts opts;
    opts.follow_link = true;   // a configuration kept in a dotfiles tree stays linked
    // Points to a local, which has to live until write_file_replace() returns.
    opts.unchanged = &wasRead; // nobody wrote the file since it was read
    switch (write_file_replace(encoded.constData(), updated.constData(), (size_t)updated.size(),
                               opts)) {
    case RLV_WRITE_OK:
        break;
    case RLV_WRITE_CANNOT_CREATE:
        return fail(storeText("Could not open %1 for writing.").arg(path_));
    default:
        return fail(storeText("Could not save %1.").arg(path_));
    }
    // Logs the keys without their values, and has to run before pending_ is cleared.
    log_info("configuration saved: %s",
             pendingKeys().join(QStringLiteral(", ")).toUtf8().constData());
    // Merges into saved_ and does not replace it, so values from earlier saves in this session
    // remain.
    for (auto it = pending_.constBegin(); it != pending_.constEnd(); ++it)
        saved_.insert(it.key(), it.value());
    pending_.clear();
    return true;
}

namespace {

QString fileText(const char *s) {
    return QCoreApplication::translate("ConfigFile", s);
}

QByteArray keyLine(const char *key, const QByteArray &value) {
    // Pads short names to 20 characters so the '=' signs line up; a longer name is kept whole and
    // pushes its '=' to the right.
    QByteArray line = QByteArray(key).leftJustified(20, ' ');
    return line + " = " + value + "\n";
}

// One line per key of the record, in table order.
QByteArray starterBody(const rlv_config *cfg) {
    QByteArray body;
    int count = 0;
    const rlv_config_key *keys = config_keys(&count);
    for (int i = 0; i < count; i++) {
        const rlv_config_key &k = keys[i];
        const QString text = fieldText(cfg, k, 6);
        const bool isText = k.kind == RLV_KEY_TEXT || k.kind == RLV_KEY_CALL ||
                            k.kind == RLV_KEY_PATH || k.kind == RLV_KEY_CHOICE;
        // Text kinds go through formatValue() because they may hold '#', ';', quotes or outer
        // spaces. Numbers, switches and talkgroup lists are written as fieldText() gives them.
        body += keyLine(k.name, isText ? ConfigStore::formatValue(text) : text.toUtf8());
    }
    return body;
}

// Lines meant for the reader to ignore start with '#'; the empty last entry separates the header
// from the first key.
const char *const kStarterHeader[] = {
    "# Relvane configuration",
    "#",
    "# Shared verbatim with the relvane command-line client: one file,",
    "# one identity, one enrolment. Either program may be the one running,",
    "# but only one at a time may hold the reflector connection.",
    "#",
    "# Generated from this build's own defaults, so every key it understands",
    "# is listed below with its current value.",
    "#",
    "# To get on the air you must set at least:",
    "#     callsign   your callsign, e.g. N0CALL",
    "#     email      where the reflector sysop can reach you",
    "#     reflector  the reflector host, e.g. reflector.example.org",
    "# then enrol once:   relvane --enroll",
    "#",
    "# Talkgroup priority is written as trailing '+' characters:",
    "#     8 = normal,  8+ = higher,  8++ = highest",
    "#",
    "# '#' or ';' starts a comment. Restart Relvane after editing.",
    "",
};

} // namespace

bool writeStarterConfig(const QString &path, const rlv_config *cfg, QString *error) {
    auto fail = [error](const QString &msg) {
        if (error) *error = msg;
        return false;
    };
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) return fail(fileText("Could not create the directory %1.").arg(dir));
    // Declared outside the if because cfg may point to it until starterBody() has run.
    rlv_config defaults;
    if (!cfg) {
        config_defaults(&defaults);
        cfg = &defaults;
    }
    QByteArray text;
    for (const char *line : kStarterHeader)
        text += QByteArray(line) + "\n";
    text += starterBody(cfg);

    const QByteArray encoded = QFile::encodeName(path);
    // A link into a dotfiles tree whose folder is not there yet.
    char target[1024];
    // The write follows the link, so the folder that matters is the target's; the one made above
    // holds just the link.
    if (file_link_target(encoded.constData(), target, sizeof target) == 0)
        QDir().mkpath(QFileInfo(QFile::decodeName(target)).absolutePath());
    rlv_write_opts opts;
    // Readable and writable by the owner alone.
    opts.mode = 0600;
    opts.follow_link = true;
    opts.no_clobber = true;
    switch (write_file_replace(encoded.constData(), text.constData(), (size_t)text.size(), opts)) {
    case RLV_WRITE_OK:
        break;
    case RLV_WRITE_CANNOT_CREATE:
        return fail(fileText("Could not open %1 for writing.").arg(path));
    default:
        // errno still has to be the one left by the write, so no other call may come between the
        // two.
        return fail(errno == EEXIST ? fileText("%1 already exists.").arg(path)
                                    : fileText("Could not save %1.").arg(path));
    }
    log_info("wrote a starter configuration to %s", QFile::encodeName(path).constData());
    return true;
}
