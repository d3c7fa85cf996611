#include "prefs/config_store.h"

#include "base/config.h"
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

enum class Kind { Text, Int, UInt, Real, Bool, List };

struct KeyInfo {
    const char *name;
    Kind kind;
    size_t offset;
    size_t size;
    bool hasTextForm; // false: value() reads it as empty
};

#define F(field) offsetof(rlv_config, field), sizeof(((rlv_config *)nullptr)->field)
// Every key of the configuration record, in the order of the record.
const KeyInfo kKeys[] = {
    {"callsign", Kind::Text, F(callsign), true},
    {"email", Kind::Text, F(email), true},
    {"reflector", Kind::Text, F(reflector), true},
    {"port", Kind::Int, F(port), true},
    {"pki_dir", Kind::Text, F(pki_dir), true},
    {"latitude", Kind::Real, F(latitude), true},
    {"longitude", Kind::Real, F(longitude), true},
    {"location", Kind::Text, F(location), true},
    {"switchable", Kind::List, F(switchable), true},
    {"monitored", Kind::List, F(monitored), true},
    {"default_tg", Kind::UInt, F(default_tg), true},
    {"lock_on_start", Kind::Bool, F(lock_on_start), true},
    {"linger_seconds", Kind::Int, F(linger_seconds), true},
    {"idle_seconds", Kind::Int, F(idle_seconds), true},
    {"tg_order", Kind::Text, F(tg_order), true},
    {"input_device", Kind::Text, F(input_device), true},
    {"output_device", Kind::Text, F(output_device), true},
    {"output_volume_pct", Kind::Int, F(output_volume_pct), true},
    {"mic_agc", Kind::Bool, F(mic_agc), true},
    {"mic_agc_target_pct", Kind::Int, F(mic_agc_target_pct), true},
    {"mic_gain", Kind::Int, F(mic_gain), true},
    {"jitter_ms", Kind::Int, F(jitter_ms), true},
    {"tail_trim_ms", Kind::Int, F(tail_trim_ms), true},
    {"roger_beep", Kind::Bool, F(roger_beep), true},
    {"roger_beep_min_sec", Kind::Int, F(roger_beep_min_sec), true},
    {"auto_duck", Kind::Bool, F(auto_duck), true},
    {"auto_duck_quiet_pct", Kind::Int, F(auto_duck_quiet_pct), true},
    {"tx_timeout_sec", Kind::Int, F(tx_timeout_sec), true},
    {"ctl_fifo", Kind::Text, F(ctl_fifo), true},
    {"unicode", Kind::Bool, F(unicode), false},
    {"show_log_pane", Kind::Bool, F(show_log_pane), false},
    {"log_file", Kind::Text, F(log_file), true},
    {"log_level", Kind::Text, F(log_level), true},
    {"lock_file", Kind::Text, F(lock_file), true},
    {"status_file", Kind::Text, F(status_file), true},
};
#undef F

const char kMarker[] = "# --- added by Relvane ---";

const KeyInfo *findKey(const QString &lowerKey) {
    for (const KeyInfo &k : kKeys)
        if (lowerKey == QLatin1String(k.name)) return &k;
    return nullptr;
}

QString storeText(const char *s) {
    return QCoreApplication::translate("ConfigStore", s);
}

// A key as every operation sees it: lower case (ASCII rules, as the reader).
QString normKey(const QString &key) {
    QString out = key;
    for (QChar &c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + 32);
    return out;
}

QString fieldText(const rlv_config *cfg, const KeyInfo &k) {
    const char *base = reinterpret_cast<const char *>(cfg) + k.offset;
    switch (k.kind) {
    case Kind::Text:
        return QString::fromUtf8(base, (qsizetype)strnlen(base, k.size));
    case Kind::Int:
        return QString::number(*reinterpret_cast<const int32_t *>(base));
    case Kind::UInt:
        return QString::number(*reinterpret_cast<const uint32_t *>(base));
    case Kind::Real:
        return QString::number(*reinterpret_cast<const double *>(base), 'f', 7);
    case Kind::Bool:
        return *reinterpret_cast<const int32_t *>(base) ? QStringLiteral("on")
                                                        : QStringLiteral("off");
    case Kind::List: {
        const auto *list = reinterpret_cast<const rlv_tg_list *>(base);
        char out[1024];
        int n =
            list->count < 0 ? 0 : (list->count > RLV_TG_LIST_MAX ? RLV_TG_LIST_MAX : list->count);
        config_format_tg_list(out, list->entries, n);
        return QString::fromUtf8(out);
    }
    }
    return QString();
}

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
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) return (int)bytes.size();
    return (int)text.toUcs4().size();
}

// The one value line of a key: the part before the first '=', the spacing
// after it, the value and what follows. Only the value and, for a trailing
// comment, the padding before the comment change.
QByteArray rewriteLine(const QByteArray &line, int c, const QByteArray &value) {
    const int end = c >= 0 ? c : (int)line.size();
    const int eq = (int)line.indexOf('=');
    int vstart = eq + 1;
    while (vstart < end && (line[vstart] == ' ' || line[vstart] == '\t' || line[vstart] == '\v' ||
                            line[vstart] == '\f'))
        vstart++;
    int vend = end;
    while (vend > vstart && isSpace(line[vend - 1]))
        vend--;
    QByteArray spacing = line.mid(eq + 1, vstart - eq - 1);
    if (spacing.isEmpty()) spacing = " ";
    QByteArray out = line.left(eq + 1) + spacing + value;
    if (c < 0) return out + line.mid(vend);
    const QByteArray gap = line.mid(vend, c - vend);
    if (gap.contains('\t')) {
        // Tab-aligned comments keep their own alignment.
        out += gap;
    } else {
        const int column = displayWidth(line.left(c));
        const int width = displayWidth(out);
        out += QByteArray(width < column ? column - width : 1, ' ');
    }
    return out + line.mid(c);
}

// Follows symbolic links from `path` to the file that really gets written.
// A dangling link yields its (missing) target.
QByteArray resolveTarget(const QByteArray &path) {
    QByteArray current = path;
    for (int depth = 0; depth < 40; depth++) {
        struct stat st;
        if (lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        char buf[4096];
        const ssize_t n = readlink(current.constData(), buf, sizeof buf - 1);
        if (n <= 0) return current;
        QByteArray next(buf, (qsizetype)n);
        if (!next.startsWith('/')) {
            const int slash = (int)current.lastIndexOf('/');
            next = (slash >= 0 ? current.left(slash + 1) : QByteArray()) + next;
        }
        current = next;
    }
    return current;
}

struct Expected {
    bool check = false;
    struct stat st {};
};

enum class ReplaceResult { Ok, OpenFailed, SaveFailed, Exists };

// Writes `bytes` to a temporary file next to `target`, flushes it and moves it
// into place (rename, or link without replacing when `noClobber`), then
// flushes the directory. The old file stays as it was on every failure.
ReplaceResult replaceFile(const QByteArray &target, const QByteArray &bytes, mode_t mode,
                          const Expected &expect, bool noClobber) {
    const int slash = (int)target.lastIndexOf('/');
    const QByteArray dir = slash > 0 ? target.left(slash) : (slash == 0 ? "/" : ".");
    const QByteArray base = slash >= 0 ? target.mid(slash + 1) : target;
    QByteArray tmpl = dir + "/." + base + ".rlv-XXXXXX";
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return ReplaceResult::OpenFailed;
    const QByteArray tmp = tmpl;
    bool ok = fchmod(fd, mode & 07777) == 0;
    if (ok && expect.check && (expect.st.st_uid != geteuid() || expect.st.st_gid != getegid())) {
        // Keeps a file edited by another user (root) owned by its owner; a
        // failure leaves the temporary file ours, which is still a valid save.
        if (fchown(fd, expect.st.st_uid, expect.st.st_gid) != 0)
            log_debug("config: keeping the owner failed: %s", strerror(errno));
        ok = fchmod(fd, mode & 07777) == 0;
    }
    if (ok && write_all(fd, bytes.constData(), (size_t)bytes.size()) != 0) ok = false;
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && expect.check) {
        // The file must still be the one that was read: not removed, replaced
        // or edited by somebody else in the meantime.
        struct stat now;
        if (stat(target.constData(), &now) != 0 || now.st_dev != expect.st.st_dev ||
            now.st_ino != expect.st.st_ino || now.st_size != expect.st.st_size ||
            now.st_mtim.tv_sec != expect.st.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != expect.st.st_mtim.tv_nsec)
            ok = false;
    }
    ReplaceResult result = ReplaceResult::Ok;
    if (ok && noClobber) {
        if (link(tmp.constData(), target.constData()) != 0) {
            result = errno == EEXIST ? ReplaceResult::Exists : ReplaceResult::SaveFailed;
            ok = false;
        }
        unlink(tmp.constData());
    } else if (ok && rename(tmp.constData(), target.constData()) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(tmp.constData());
        return result == ReplaceResult::Ok ? ReplaceResult::SaveFailed : result;
    }
    const int dfd = open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0)
        log_warn("config: could not flush the directory %s: %s", dir.constData(), strerror(errno));
    if (dfd >= 0) close(dfd);
    return ReplaceResult::Ok;
}

} // namespace

ConfigStore::ConfigStore(const rlv_config *cfg, const QString &path) : cfg_(cfg), path_(path) {}

QString ConfigStore::runningText(const rlv_config *cfg, const QString &key) {
    if (!cfg) return QString();
    const KeyInfo *k = findKey(normKey(key));
    if (!k || !k->hasTextForm) return QString();
    return fieldText(cfg, *k);
}

QString ConfigStore::value(const QString &key) const {
    const QString k = normKey(key);
    auto it = pending_.constFind(k);
    if (it != pending_.constEnd()) return it.value();
    it = saved_.constFind(k);
    if (it != saved_.constEnd()) return it.value();
    return runningText(cfg_, k);
}

int ConfigStore::intValue(const QString &key) const {
    bool ok = false;
    const int n = value(key).toInt(&ok, 10);
    return ok ? n : 0;
}

bool ConfigStore::boolValue(const QString &key) const {
    const QString v = value(key).trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("on") || v == QLatin1String("yes") ||
           v == QLatin1String("true");
}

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
    if (edgeSpace || quoted) v = '"' + v + '"';
    return v;
}

QByteArray ConfigStore::rewrite(const QByteArray &original, const QMap<QString, QString> &values) {
    QList<QByteArray> lines = original.split('\n');
    const int firstBreak = (int)original.indexOf('\n');
    const bool crlf = firstBreak > 0 && original[firstBreak - 1] == '\r';
    const QByteArray cr = crlf ? QByteArray("\r") : QByteArray();

    QSet<QString> seen;
    int marker = -1;
    for (int i = 0; i < lines.size(); i++) {
        const QByteArray &line = lines[i];
        if (line.trimmed() == kMarker) marker = i;
        const int c = commentStart(line);
        const QByteArray code = (c >= 0 ? line.left(c) : line).trimmed();
        const int eq = (int)code.indexOf('=');
        if (eq < 0) continue;
        const QString key = normKey(QString::fromUtf8(code.left(eq).trimmed()));
        auto it = values.constFind(key);
        if (key.isEmpty() || it == values.constEnd()) continue;
        lines[i] = rewriteLine(line, c, formatValue(it.value()));
        seen.insert(key);
    }

    QList<QByteArray> added;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (!seen.contains(it.key()))
            added.append(it.key().toUtf8() + " = " + formatValue(it.value()) + cr);
    if (added.isEmpty()) return lines.join('\n');

    if (marker >= 0) {
        // The block from an earlier save takes the new keys as well.
        int end = marker + 1;
        while (end < lines.size() && !isBlank(lines[end]))
            end++;
        if (end == lines.size()) {
            lines.append(added);
            lines.append(QByteArray());
        } else {
            for (int i = 0; i < added.size(); i++)
                lines.insert(end + i, added[i]);
        }
        return lines.join('\n');
    }
    if (lines.size() == 1 && lines[0].isEmpty()) {
        lines.clear();
    } else {
        if (lines.last().isEmpty()) lines.removeLast(); // the final line break
        if (!isBlank(lines.last())) lines.append(cr);
    }
    lines.append(QByteArray(kMarker) + cr);
    lines.append(added);
    lines.append(QByteArray());
    return lines.join('\n');
}

bool ConfigStore::save(QString *error) {
    auto fail = [error](const QString &msg) {
        if (error) *error = msg;
        return false;
    };
    if (pending_.isEmpty()) return true;
    if (path_.isEmpty())
        return fail(
            storeText(QT_TRANSLATE_NOOP("ConfigStore", "No configuration file path is set.")));

    const QByteArray encoded = QFile::encodeName(path_);
    const QString cannotRead =
        storeText(QT_TRANSLATE_NOOP("ConfigStore", "Could not read %1.")).arg(path_);
    const int fd = open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(cannotRead);
    Expected expect;
    expect.check = true;
    QByteArray original;
    bool readOk = fstat(fd, &expect.st) == 0 && S_ISREG(expect.st.st_mode);
    char buf[65536];
    while (readOk) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readOk = false;
        if (n <= 0) break;
        original.append(buf, (qsizetype)n);
    }
    close(fd);
    if (!readOk) return fail(cannotRead);

    const QByteArray updated = rewrite(original, pending_);
    const QByteArray target = resolveTarget(encoded);
    switch (replaceFile(target, updated, expect.st.st_mode, expect, false)) {
    case ReplaceResult::Ok:
        break;
    case ReplaceResult::OpenFailed:
        return fail(storeText(QT_TRANSLATE_NOOP("ConfigStore", "Could not open %1 for writing."))
                        .arg(path_));
    case ReplaceResult::SaveFailed:
    case ReplaceResult::Exists:
        return fail(storeText(QT_TRANSLATE_NOOP("ConfigStore", "Could not save %1.")).arg(path_));
    }
    log_info("configuration saved: %s",
             pendingKeys().join(QStringLiteral(", ")).toUtf8().constData());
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
    QByteArray line = QByteArray(key).leftJustified(20, ' ');
    return line + " = " + value + "\n";
}

// One line per key of the record, in table order.
QByteArray starterBody(const rlv_config *cfg) {
    QByteArray body;
    for (const KeyInfo &k : kKeys) {
        const char *base = reinterpret_cast<const char *>(cfg) + k.offset;
        QByteArray v;
        switch (k.kind) {
        case Kind::Text:
            v = ConfigStore::formatValue(fieldText(cfg, k));
            break;
        case Kind::Int:
            v = QByteArray::number(*reinterpret_cast<const int32_t *>(base));
            break;
        case Kind::UInt:
            v = QByteArray::number(*reinterpret_cast<const uint32_t *>(base));
            break;
        case Kind::Real:
            v = QByteArray::number(*reinterpret_cast<const double *>(base), 'f', 6);
            break;
        case Kind::Bool:
            v = *reinterpret_cast<const int32_t *>(base) ? "on" : "off";
            break;
        case Kind::List:
            v = fieldText(cfg, k).toUtf8();
            break;
        }
        body += keyLine(k.name, v);
    }
    return body;
}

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
    if (!QDir().mkpath(dir))
        return fail(fileText(QT_TRANSLATE_NOOP("ConfigFile", "Could not create the directory %1."))
                        .arg(dir));
    rlv_config defaults;
    if (!cfg) {
        config_defaults(&defaults);
        cfg = &defaults;
    }
    QByteArray text;
    for (const char *line : kStarterHeader)
        text += QByteArray(line) + "\n";
    text += starterBody(cfg);

    const QByteArray target = resolveTarget(QFile::encodeName(path));
    // A link into a dotfiles tree whose folder is not there yet.
    QDir().mkpath(QFileInfo(QFile::decodeName(target)).absolutePath());
    switch (replaceFile(target, text, 0600, Expected{}, true)) {
    case ReplaceResult::Ok:
        break;
    case ReplaceResult::OpenFailed:
        return fail(
            fileText(QT_TRANSLATE_NOOP("ConfigFile", "Could not open %1 for writing.")).arg(path));
    case ReplaceResult::SaveFailed:
        return fail(fileText(QT_TRANSLATE_NOOP("ConfigFile", "Could not save %1.")).arg(path));
    case ReplaceResult::Exists:
        return fail(fileText(QT_TRANSLATE_NOOP("ConfigFile", "%1 already exists.")).arg(path));
    }
    log_info("wrote a starter configuration to %s", QFile::encodeName(path).constData());
    return true;
}
