// The configuration store against hand-written files: every key changed in
// turn must change only its value's bytes and read back through the
// configuration parser; saves are crash-safe and keep mode and symlinks.
#include "base/config.h"
#include "prefs/config_store.h"
#include "tests/prefs/config_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QMap>
#include <QStringDecoder>

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the parser made of a file, key by key.
QMap<QString, QString> describe(const rlv_config &cfg) {
    QMap<QString, QString> out;
    // Values are compared in the store's own text form, so a latitude of 51.05 enters the map as
    // 51.0500000 however the file spelled it.
    for (const char *k : kConfigKeys)
        out[k] = ConfigStore::runningText(&cfg, k);
    // These two have no text form in the store; compare their fields.
    out["unicode"] = QString::number(cfg.unicode);
    out["show_log_pane"] = QString::number(cfg.show_log_pane);
    return out;
}

// Reads a file the way the program would: the defaults first, then the file on top, so a key the
// file lacks comes back with its default. The load result is not checked; a caller that cares
// about complaints passes log and compares the captured messages.
rlv_config parse(const std::string &path, std::string *log = nullptr) {
    rlv_config cfg;
    config_defaults(&cfg);
    LogCapture capture;
    config_load(&cfg, path.c_str());
    if (log) *log = capture.text();
    return cfg;
}

// A new value for each key that no corpus file holds. Booleans flip.
QString newValueFor(const QString &key, const rlv_config &running) {
    // Several values are chosen to strain the file syntax: a comment sign and a non-ASCII letter
    // in location, edge spaces in output_device, outer quotes in log_file, a backslash in
    // status_file, and an empty ctl_fifo. A key missing from this table is treated as a boolean
    // below, so a new key that is not one needs an entry here.
    static const QMap<QString, QString> values = {
        {"callsign", "pa9new"},
        {"email", "new@example.org"},
        {"reflector", "new.example.net"},
        {"port", "5301"},
        {"pki_dir", "/srv/pki dir"},
        {"latitude", "-12.3456789"},
        {"longitude", "4.5000001"},
        {"location", "Rue #2; Liège"},
        {"switchable", "1, 2+"},
        {"monitored", "3+++, 4, 5+"},
        {"default_tg", "77"},
        {"linger_seconds", "45"},
        {"idle_seconds", "0"},
        {"tg_order", "lastheard"},
        {"input_device", "USB Mic"},
        {"output_device", "  padded name  "},
        {"output_volume_pct", "55"},
        {"mic_agc_target_pct", "60"},
        {"mic_gain", "-7"},
        {"jitter_ms", "120"},
        {"tail_trim_ms", "250"},
        {"roger_beep_min_sec", "9"},
        {"auto_duck_quiet_pct", "12"},
        {"tx_timeout_sec", "300"},
        {"ctl_fifo", ""},
        {"log_file", "\"quoted\""},
        {"log_level", "debug"},
        {"lock_file", "/run/user/lock"},
        {"status_file", "C:\\status"},
    };
    if (values.contains(key)) return values[key];
    // unicode and show_log_pane have no text form in the store, so their fields are read directly.
    // The others count as on only when their text is exactly "on"; a running "on" yields "off" and
    // the reverse, which guarantees a real change.
    const bool on = key == "unicode"         ? running.unicode
                    : key == "show_log_pane" ? running.show_log_pane
                                             : ConfigStore::runningText(&running, key) == "on";
    return on ? "off" : "on";
}

// Hand-written files in the forms people really write.
struct Corpus {
    const char *name;
    std::string text;
};

// The three files differ in what can go wrong. "plain" has LF endings, quotes and aligned
// comments. "odd" has CRLF, mixed-case keys, a section line, an unknown key and jitter_ms twice.
// "latin1" holds bytes that are not valid UTF-8 and ends without a newline.
const Corpus kCorpus[] = {
    {"plain", "# Relvane, written by hand\n"
              "; old-style comment\n"
              "\n"
              "callsign = on4abc\n"
              "email    = me@example.org          # for the sysop\n"
              "reflector = reflector.example.net\n"
              "port = 5300\n"
              "location = \"  Ghent  \"\n"
              "latitude = 51.05\n"
              "longitude = 3.72\n"
              "switchable = 91, 2600+\n"
              "monitored = 91+, 262++ ; busy ones\n"
              "output_volume_pct = 80\n"
              "mic_agc = on\n"
              "roger_beep = yes\n"
              "log_level = info\n"
              "ctl_fifo = /tmp/relvane-ctl\n"},
    {"odd", "  CallSign=on4abc   ; me\r\n"
            "PORT =\t5300\r\n"
            "[audio]\r\n"
            "Output_Device =    Speakers \\#2   # the one on the left\r\n"
            "favourite_colour = green\r\n"
            "jitter_ms = 60\r\n"
            "jitter_ms = 100\t\t# second one wins\r\n"
            "Mic_Gain = 3\r\n"
            "tg_order = NUMERIC\r\n"
            "lock_on_start = 1\r\n"},
    {"latin1", "# caf\xe9 au lait, \xa9 1998\n"
               "\tlocation\t= Li\xe8ge   # \xe0 c\xf4t\xe9\n"
               "idle_seconds = 90\n"
               "monitored = 8+\n"
               "email = x@example.org ;\n"
               "tx_timeout_sec = 60"},
};

// A final newline yields an empty last element: "a\n" gives {"a", ""} and "a" gives {"a"}.
// Comparing the line counts therefore also notices a final newline that was gained or lost. A
// carriage return stays at the end of its line.
std::vector<std::string> splitLines(const std::string &s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t nl = s.find('\n', start);
        // Without a further newline the count is npos, which makes substr take the rest of the
        // text.
        out.push_back(s.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

// Gives the lower-case key a line sets, or "" for comments, blank lines and section lines. "
// CallSign=on4abc   ; me" is cut at the comment, trimmed and split at '=' to give "callsign". The
// comment has to go first, or "# port = 1" would count as a line with a key.
std::string lineKey(const std::string &line) {
    const int c = ConfigStore::commentStart(QByteArray::fromStdString(line));
    QByteArray code = QByteArray::fromStdString(c >= 0 ? line.substr(0, c) : line).trimmed();
    const int eq = (int)code.indexOf('=');
    if (eq < 0) return "";
    return code.left(eq).trimmed().toLower().toStdString();
}

// Columns are counted in characters, not bytes, so that "Liège" in UTF-8 is 5 wide although it
// takes 6 bytes. Text that does not decode as UTF-8, such as the Latin-1 file, is counted in
// bytes. The decoder reports an error only after the conversion into t has run, so the check must
// follow it.
int width(const std::string &s) {
    QStringDecoder d(QStringDecoder::Utf8);
    const QString t = d(QByteArray::fromStdString(s));
    return d.hasError() ? (int)s.size() : (int)t.toUcs4().size();
}

// The changed line keeps everything but its value: the text up to '=' and
// the spacing after it, the comment (at its column when the value fits)
// and a trailing carriage return.
void expectOnlyValueChanged(const std::string &before, const std::string &after) {
    // The caller must pass a line that contains '='; it does so by calling this only for lines
    // whose lineKey is the changed key.
    const size_t eq = before.find('=');
    size_t vstart = eq + 1;
    while (vstart < before.size() && (before[vstart] == ' ' || before[vstart] == '\t'))
        vstart++;
    // When spacing follows '=' it belongs to the part that must survive. With none, the fixed part
    // ends at '=' itself, which leaves the store free to put a space there: "port=2" may become
    // "port= 3".
    const std::string head = vstart > eq + 1 ? before.substr(0, vstart) : before.substr(0, eq + 1);
    EXPECT_EQ(after.substr(0, head.size()), head) << after;
    const int c = ConfigStore::commentStart(QByteArray::fromStdString(before));
    if (c >= 0) {
        // The comment is taken to the end of the line, so on a CRLF line it includes the carriage
        // return and the comparison of the tails covers that too. Only lines without a comment
        // need the separate check further down.
        const std::string comment = before.substr(c);
        // Keeps the subtraction in the next line from wrapping round when the new line is shorter
        // than the comment.
        ASSERT_GE(after.size(), comment.size());
        EXPECT_EQ(after.substr(after.size() - comment.size()), comment) << after;
        // An unescaped '#' or ';' in the new value would make the comment start too early. The
        // tail would still match then, so the position is checked as well.
        const int cAfter = ConfigStore::commentStart(QByteArray::fromStdString(after));
        EXPECT_EQ(cAfter, (int)(after.size() - comment.size())) << "comment moved into the value";
        const std::string gapBefore = before.substr(0, c);
        // A tab between value and comment has no fixed width, so the column rule is skipped for
        // such lines. The search starts at the value, which leaves a tab right after '=' out of
        // it.
        const bool tabbed = gapBefore.find('\t', vstart) != std::string::npos;
        // A comment may leave its column only by being pushed right, and then exactly one space
        // separates it from the value. A shift to the left means that the padding was not filled
        // up.
        if (!tabbed && width(after.substr(0, cAfter)) != width(gapBefore)) {
            EXPECT_GT(width(after.substr(0, cAfter)), width(gapBefore));
            EXPECT_EQ(after[cAfter - 1], ' ');
            EXPECT_NE(after[cAfter - 2], ' ') << "more than one space before a pushed comment";
        }
    } else if (!before.empty() && before.back() == '\r') {
        EXPECT_EQ(after.back(), '\r');
    }
}

TEST(ConfigStoreCorpus, EachKeyChangesOnlyItsValue) {
    for (const Corpus &file : kCorpus) {
        for (const char *key : kConfigKeys) {
            SCOPED_TRACE(std::string(file.name) + " / " + key);
            TempDir dir;
            const std::string path = dir.write("relvane.conf", file.text);
            std::string logBefore;
            const rlv_config running = parse(path, &logBefore);
            const QString value = newValueFor(key, running);

            ConfigStore store(&running, QString::fromStdString(path));
            store.set(key, value);
            // Guards the rest of the test: a value equal to the running one would stage nothing,
            // and the save would then succeed without writing.
            ASSERT_EQ(store.pendingKeys(), QStringList{key});
            QString error;
            ASSERT_TRUE(store.save(&error)) << error.toStdString();
            EXPECT_FALSE(store.hasPending());

            // The parser reads the new value and every other value unchanged.
            rlv_config expected = running;
            // The value goes to the parser raw here, without the escapes and quotes the store
            // writes into the file. The reread value can match it only if reading the file undoes
            // exactly what writing added.
            config_set(&expected, key, value.toUtf8().constData());
            std::string logAfter;
            const rlv_config reread = parse(path, &logAfter);
            QMap<QString, QString> want = describe(expected), got = describe(reread);
            EXPECT_NE(want[key], describe(running)[key]) << "the new value is no change";
            for (const char *k : kConfigKeys)
                EXPECT_EQ(got[k].toStdString(), want[k].toStdString()) << "key " << k;
            EXPECT_EQ(logAfter, logBefore) << "the rewritten file reads with other messages";

            // Byte by byte: only the key's lines differ, or the key was appended.
            const std::string after = TempDir::read(path);
            const auto oldLines = splitLines(file.text), newLines = splitLines(after);
            bool present = false;
            // Presence is judged by the same lineKey that picks the lines to compare below, so
            // spellings such as "PORT" or "Mic_Gain" in the corpus count as present.
            for (const auto &l : oldLines)
                present = present || lineKey(l) == key;
            if (!present) {
                // An appended key needs the last line closed first. The Latin-1 file ends without
                // a newline, so it gets one there and then the blank line; the other two get only
                // the blank line, in the file's own line ending.
                const std::string ending = file.text.back() == '\n' ? "" : "\n";
                const std::string eol = file.text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
                EXPECT_EQ(after.substr(0, file.text.size()), file.text);
                // 26 is the length of the marker line without its line ending. What follows the
                // marker is left to the reread above.
                EXPECT_EQ(after.substr(file.text.size(), ending.size() + eol.size() + 26),
                          ending + eol + "# --- added by Relvane ---");
                continue;
            }
            // Stops before the loop, which indexes both lists with the same number.
            ASSERT_EQ(newLines.size(), oldLines.size());
            for (size_t i = 0; i < oldLines.size(); i++) {
                // More than one line can match: "odd" sets jitter_ms twice, and both lines have to
                // carry the new value.
                if (lineKey(oldLines[i]) == key)
                    expectOnlyValueChanged(oldLines[i], newLines[i]);
                else
                    EXPECT_EQ(newLines[i], oldLines[i]) << "line " << i + 1;
            }
        }
    }
}

// One rewrite: the whole file text going in, one staged key and value, and the whole text expected
// back.
struct LineCase {
    const char *name;
    std::string file;
    const char *key;
    const char *value;
    std::string expected;
};

TEST(ConfigStoreRewrite, LinesAndAddedBlock) {
    // The comment cases can be counted out. In "  CallSign=n0old   ; me" the comment stands at
    // column 19; "= PA1NEW" ends at 18, so one space brings it back to 19. "PA1NEWER" ends at 20,
    // past the old column, so the comment moves to 21 behind a single space. In the escaped-hash
    // case the comment stays at 22: the value a\;b ends at 15 and seven spaces fill the gap.
    const LineCase cases[] = {
        {"mixed-case indented key, no space, comment column kept", "  CallSign=n0old   ; me\n",
         "callsign", "PA1NEW", "  CallSign= PA1NEW ; me\n"},
        {"value reaching the comment column gets one space", "  CallSign=n0old   ; me\n",
         "callsign", "PA1NEWER", "  CallSign= PA1NEWER ; me\n"},
        {"four spaces after '=' stay", "port =    5300\n", "port", "5301", "port =    5301\n"},
        {"tab after '=' stays", "port =\t5300\n", "port", "5301", "port =\t5301\n"},
        {"escaped hash is part of the old value", "location = \\#1 street # home\n", "location",
         "a;b", "location = a\\;b       # home\n"},
        {"edge spaces are quoted", "location = x\n", "location", " padded ",
         "location = \" padded \"\n"},
        {"outer quotes survive the reader", "log_file = x\n", "log_file", "'q'",
         "log_file = \"'q'\"\n"},
        {"line break in a value stays on its line", "location = x\n", "location",
         "a\nreflector = evil", "location = a reflector = evil\n"},
        {"CRLF kept", "port = 5300\r\nmic_gain = 1\r\n", "port", "5301",
         "port = 5301\r\nmic_gain = 1\r\n"},
        {"tab-aligned comment keeps its tabs", "port = 5300\t\t# tabbed\n", "port", "65535",
         "port = 65535\t\t# tabbed\n"},
        {"comment right after the value", "callsign = n0call# me\n", "callsign", "AB1C",
         "callsign = AB1C  # me\n"},
        {"empty old value before a comment", "email = # contact\n", "email", "a@b.c",
         "email = a@b.c # contact\n"},
        {"every duplicate rewritten", "port = 1\nx = 2\nPort = 3 # again\n", "port", "5301",
         "port = 5301\nx = 2\nPort = 5301 # again\n"},
        {"new key after a file without final newline", "a = 1", "port", "5301",
         "a = 1\n\n# --- added by Relvane ---\nport = 5301\n"},
        {"new key after a final newline: one blank line", "a = 1\n", "port", "5301",
         "a = 1\n\n# --- added by Relvane ---\nport = 5301\n"},
        {"new key after a blank last line: no second one", "a = 1\n\n", "port", "5301",
         "a = 1\n\n# --- added by Relvane ---\nport = 5301\n"},
        {"new key into an empty file", "", "port", "5301",
         "# --- added by Relvane ---\nport = 5301\n"},
        {"new key in a CRLF file", "a = 1\r\n", "port", "5301",
         "a = 1\r\n\r\n# --- added by Relvane ---\r\nport = 5301\r\n"},
        {"new key joins the earlier block",
         "a = 1\n\n# --- added by Relvane ---\nmic_gain = 2\n\n# mine\n", "port", "5301",
         "a = 1\n\n# --- added by Relvane ---\nmic_gain = 2\nport = 5301\n\n# mine\n"},
        {"commented-out key is not a key", "# port = 1\nport=2\n", "port", "3",
         "# port = 1\nport= 3\n"},
    };
    for (const LineCase &c : cases) {
        // rewrite works on bytes and a map of values, so these cases need neither a file on disk
        // nor a running configuration.
        QMap<QString, QString> values{{c.key, QString::fromUtf8(c.value)}};
        EXPECT_EQ(ConfigStore::rewrite(QByteArray::fromStdString(c.file), values).toStdString(),
                  c.expected)
            << c.name;
    }
}

TEST(ConfigStoreRewrite, CommentStart) {
    // The number is the offset of the first '#' or ';' without a backslash directly before it, or
    // -1 if there is none. In "a = \#b # c" the sign at 5 is escaped and the answer is 8.
    // Backslashes do not pair up: two of them before '#' still hide it.
    const struct {
        const char *line;
        int at;
    } cases[] = {
        {"", -1},
        {"a = b", -1},
        {"a = b # c", 6},
        {"a = b ; c # d", 6},
        {"a = \\#b # c", 8},
        {"a = \\;b", -1},
        {"a = b\\", -1},
        {"a = \\\\# c", -1},
        {"#", 0},
        {"a\\x;", 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConfigStore::commentStart(c.line), c.at) << c.line;
}

TEST(ConfigStoreValues, TextFormsAndStaging) {
    rlv_config cfg;
    config_defaults(&cfg);
    strcpy(cfg.callsign, "ON4ABC");
    cfg.latitude = 51.05;
    // 4000000000 fits an unsigned 32-bit field but not an int, whose largest value is 2147483647.
    // The text form must show it in full while intValue falls back to 0.
    cfg.default_tg = 4000000000u;
    // The second number is the priority, written as that many plus signs: {91, 1} becomes "91+"
    // and {262, 3} becomes "262+++".
    cfg.monitored.entries[0] = {91, 1};
    cfg.monitored.entries[1] = {262, 3};
    cfg.monitored.count = 2;
    // The path does not exist on purpose: if a save with nothing staged tried to read or write the
    // file, it would fail.
    ConfigStore store(&cfg, "/nonexistent");
    EXPECT_EQ(store.value("CALLSIGN"), "ON4ABC");
    EXPECT_EQ(store.value("latitude"), "51.0500000");
    EXPECT_EQ(store.value("default_tg"), "4000000000");
    EXPECT_EQ(store.intValue("default_tg"), 0) << "does not fit an int";
    EXPECT_EQ(store.value("monitored"), "91+, 262+++");
    EXPECT_EQ(store.value("mic_agc"), "on");
    EXPECT_TRUE(store.boolValue("mic_agc"));
    EXPECT_EQ(store.value("unicode"), "");
    EXPECT_EQ(store.intValue("port"), 5300);

    // Keys are matched without regard to case, so this is compared with the running callsign and
    // found equal.
    store.set("Callsign", "ON4ABC");
    store.setInt("port", 5300);
    store.setBool("roger_beep", true);
    EXPECT_FALSE(store.hasPending()) << "values equal to the running ones stage nothing";
    QString error = "untouched";
    EXPECT_TRUE(store.save(&error)) << "nothing staged saves without touching the file";
    EXPECT_EQ(error, "untouched");

    store.set("Port", "5301");
    store.setBool("roger_beep", false);
    store.set("callsign", "x");
    // The keys come back in lower case and in alphabetical order, not in the order they were set.
    EXPECT_EQ(store.pendingKeys(), (QStringList{"callsign", "port", "roger_beep"}));
    EXPECT_EQ(store.intValue("PORT"), 5301);
    EXPECT_FALSE(store.boolValue("roger_beep"));
    store.set("callsign", "ON4ABC");
    EXPECT_EQ(store.pendingKeys(), (QStringList{"port", "roger_beep"})) << "set back: unstaged";

    // Without a running configuration a value reads as empty, so setting an empty one is no
    // change.
    ConfigStore none(nullptr, "");
    EXPECT_EQ(none.value("port"), "");
    none.set("port", "");
    EXPECT_FALSE(none.hasPending());
}

TEST(ConfigStoreSave, NewKeysLandInOneBlockAcrossSaves) {
    TempDir dir;
    const std::string path = dir.write("relvane.conf", "callsign = on4abc\n");
    const rlv_config running = parse(path);
    ConfigStore store(&running, QString::fromStdString(path));
    store.set("jitter_ms", "120");
    QString error;
    ASSERT_TRUE(store.save(&error)) << error.toStdString();
    // The first save creates the block. The second must find jitter_ms there and rewrite it in
    // place, and add only mic_gain; the third must add nothing. A store that appended blindly
    // would leave several markers or several jitter_ms lines.
    store.set("jitter_ms", "140");
    store.set("mic_gain", "5");
    ASSERT_TRUE(store.save(&error)) << error.toStdString();
    store.set("jitter_ms", "160");
    ASSERT_TRUE(store.save(&error)) << error.toStdString();
    EXPECT_EQ(TempDir::read(path), "callsign = on4abc\n\n# --- added by Relvane ---\n"
                                   "jitter_ms = 160\nmic_gain = 5\n");
    const rlv_config reread = parse(path);
    EXPECT_EQ(reread.jitter_ms, 160);
    EXPECT_EQ(reread.mic_gain, 5);
}

std::vector<std::string> dirEntries(const std::string &dir) {
    return TempDir::entries(dir);
}

// ok starts as true because the test expects a failed save: if the pipe cannot be made, the
// default outcome fails the test instead of passing for the expected error.
struct Outcome {
    bool ok = true;
    std::string error;
    QStringList pending;
};

// Runs the save in a child that has given up root's right to write anywhere,
// so a read-only directory is read-only for it too.
Outcome saveUnprivileged(ConfigStore &store) {
    // The child works on its own copy of the store, so the parent's store does not show what the
    // save did. The result, the error and the keys still pending travel back through this pipe.
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Only root ignores directory permissions; another user is already bound by them and keeps
        // its identity.
        if (geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            const uid_t uid = nobody ? nobody->pw_uid : 65534;
            // The group must be given up before the user, because after setuid the process no
            // longer has the right to change its group.
            if (setgid(nobody ? nobody->pw_gid : 65534) != 0 || setuid(uid) != 0) _exit(3);
        }
        QString error;
        const bool ok = store.save(&error);
        // The message is one digit, the error text, a newline and the pending keys, for example
        // "0Could not open ...", then "location,port" on the second line.
        const QByteArray msg =
            (ok ? "1" : "0") + error.toUtf8() + "\n" + store.pendingKeys().join(",").toUtf8();
        if (write(fds[1], msg.constData(), msg.size()) != msg.size()) _exit(4);
        // _exit leaves at once, without the exit handlers and destructors of the copied test
        // process.
        _exit(0);
    }
    // The parent has to close its own writing end, or the read loop below would never see the end
    // of the data.
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading, so a child with more to say than the pipe holds could not block
    // both sides.
    waitpid(pid, &status, 0);
    Outcome out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
        out.error = "child failed";
        // A broken child counts as a success, which the caller's EXPECT_FALSE then reports.
        out.ok = true;
        return out;
    }
    const size_t nl = text.find('\n');
    out.ok = text[0] == '1';
    out.error = text.substr(1, nl - 1);
    // Skipping empty parts turns an empty text into an empty list instead of a list with one empty
    // key.
    out.pending = QString::fromStdString(text.substr(nl + 1)).split(',', Qt::SkipEmptyParts);
    return out;
}

TEST(ConfigStoreSave, FailuresLeaveTheFileAndTheStagedValues) {
    const std::string original = "callsign = on4abc # me\nport = 5300\n";
    enum How { Plain, Unprivileged, SizeLimit };
    struct Case {
        const char *name;
        How how;
        std::function<std::string(TempDir &, std::string &)> prepare; // returns the store's path
        std::string message;                                          // %P: the store's path
    };
    const Case cases[] = {
        {"no path", Plain, [](TempDir &, std::string &) { return std::string(); },
         "No configuration file path is set."},
        {"file removed meanwhile", Plain,
         [](TempDir &, std::string &p) {
             unlink(p.c_str());
             return p;
         },
         "Could not read %P."},
        {"path is a directory", Plain,
         [](TempDir &d, std::string &) {
             mkdir(d.file("conf.d").c_str(), 0755);
             return d.file("conf.d");
         },
         "Could not read %P."},
        {"read-only directory", Unprivileged,
         [](TempDir &d, std::string &p) {
             // The unprivileged child must still be able to read the file, or the save would stop
             // at reading and give another message.
             chmod(p.c_str(), 0644);
             chmod(d.path().c_str(), 0555);
             return p;
         },
         "Could not open %P for writing."},
        {"write fails half way", SizeLimit, [](TempDir &, std::string &p) { return p; },
         "Could not save %P."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.write("relvane.conf", original);
        const rlv_config running = parse(path);
        const std::string storePath = c.prepare(dir, path);
        // Taken after prepare, so a file it removed or a directory it made is part of the state
        // that must stay the same.
        const auto entriesBefore = dirEntries(dir.path());
        ConfigStore store(&running, QString::fromStdString(storePath));
        store.set("port", "5301");
        store.set("location", std::string(4096, 'x').c_str()); // makes the new file larger
        Outcome out;
        if (c.how == Unprivileged) {
            out = saveUnprivileged(store);
        } else {
            rlimit saved{};
            // Writing past the size limit raises SIGXFSZ, which by default ends the process. With
            // the signal ignored the write fails with an error that the store can report.
            auto old = signal(SIGXFSZ, SIG_IGN);
            if (c.how == SizeLimit) {
                getrlimit(RLIMIT_FSIZE, &saved);
                rlimit small = saved;
                // Only the soft limit is lowered, to 1024 bytes, so it can be raised again without
                // privileges. The location of 4096 characters makes sure the new text goes beyond
                // it.
                small.rlim_cur = 1024;
                setrlimit(RLIMIT_FSIZE, &small);
            }
            QString error;
            out.ok = store.save(&error);
            // The limit holds for the whole process, so it is lifted before the checks, which may
            // write output of their own.
            if (c.how == SizeLimit) setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, old);
            out.error = error.toStdString();
            out.pending = store.pendingKeys();
        }
        // Gives the directory its write permission back so that it can be cleaned up.
        chmod(dir.path().c_str(), 0755);
        std::string expected = c.message;
        if (expected.find("%P") != std::string::npos)
            expected.replace(expected.find("%P"), 2, storePath);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, expected);
        EXPECT_EQ(out.pending, (QStringList{"location", "port"}));
        EXPECT_EQ(dirEntries(dir.path()), entriesBefore) << "a temporary file was left behind";
        // The case that removed the file has nothing to compare; in the others the old content
        // must be there to the byte.
        if (access(path.c_str(), F_OK) == 0) {
            EXPECT_EQ(TempDir::read(path), original);
        }
    }
}

TEST(ConfigStoreSave, KeepsModeAndSymlink) {
    TempDir dir;
    mkdir(dir.file("dotfiles").c_str(), 0755);
    const std::string target = dir.write("dotfiles/relvane.conf", "port = 5300 # mine\n");
    chmod(target.c_str(), 0640);
    const std::string link = dir.file("relvane.conf");
    // The link is relative, so it has to be resolved from the link's directory, not from the
    // current one.
    ASSERT_EQ(symlink("dotfiles/relvane.conf", link.c_str()), 0);
    const rlv_config running = parse(link);

    ConfigStore store(&running, QString::fromStdString(link));
    store.set("port", "5301");
    LogCapture log;
    QString error;
    ASSERT_TRUE(store.save(&error)) << error.toStdString();
    EXPECT_TRUE(log.contains("configuration saved: port"));

    struct stat st;
    // lstat describes the link itself; the later stat follows it to the target, whose mode is the
    // one that counts.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    char buf[256] = "";
    // readlink writes no terminator. The zero-filled buffer and the size less one make sure that
    // there is one.
    ASSERT_GT(readlink(link.c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "dotfiles/relvane.conf");
    EXPECT_EQ(TempDir::read(target), "port = 5301 # mine\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Both directories are listed, so a leftover temporary file shows whether it was made beside
    // the link or beside the target.
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"dotfiles", "relvane.conf"}));
    EXPECT_EQ(dirEntries(dir.file("dotfiles")), (std::vector<std::string>{"relvane.conf"}));
}

} // namespace

namespace {

TEST(ConfigStoreSave, SettingTheRunningValueBackAfterASaveIsWritten) {
    TempDir dir;
    const std::string path = dir.write("relvane.conf", "output_volume_pct = 100\n");
    // running keeps saying 100 for the whole test, as in a program that goes on with its old
    // settings. After the first save the file says 50, so the store has to compare with what it
    // saved; comparing with running would drop the last change to 100.
    const rlv_config running = parse(path);
    ConfigStore store(&running, QString::fromStdString(path));
    QString error;
    store.setInt("output_volume_pct", 50);
    ASSERT_TRUE(store.save(&error));
    EXPECT_EQ(store.intValue("output_volume_pct"), 50) << "reads what the file holds now";
    store.setInt("output_volume_pct", 50);
    EXPECT_FALSE(store.hasPending()) << "the file holds 50 already";
    store.setInt("output_volume_pct", 100);
    EXPECT_EQ(store.pendingKeys(), QStringList{"output_volume_pct"});
    ASSERT_TRUE(store.save(&error));
    EXPECT_EQ(TempDir::read(path), "output_volume_pct = 100\n");
}

} // namespace
