// The Hyprland binding editor on fixture files, with a stand-in hyprctl on
// PATH that answers "binds -j" from a file, logs every call, and reports a
// configuration error after "reload" while bindings.lua holds the chord
// named in its reject file.
#include "ptt/hyprland_binding.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A missing file and an empty one both read as an empty array, so tests that care about the
// difference ask QFileInfo::exists. Do not use it on a FIFO: opening one for reading waits for a
// writer.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent directories first and replaces what was in the file. A failed ASSERT leaves
// just this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The exact bytes expected for SUPER + F12 when no other binding has to be unbound. The two marker
// lines are what a later bind or remove finds the block by, so a change in the written text must
// be made here too.
const char *const kBlockF12 = "-- >>> Relvane push-to-talk\n"
                              "-- Written by Relvane (Preferences > Push-to-talk). Hyprland "
                              "passes both\n"
                              "-- the press and the release to Relvane, so holding the key "
                              "transmits.\n"
                              "hl.bind(\"SUPER + F12\", hl.dsp.global(\"Relvane:ptt\"),\n"
                              "        { description = \"Relvane push-to-talk\" })\n"
                              "-- <<< Relvane push-to-talk\n";

class HyprlandBindingTest : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    QString bin, config, lua;
    QByteArray savedPath, savedConfig;

    void SetUp() override {
        bin = tmp.path() + QStringLiteral("/bin");
        config = tmp.path() + QStringLiteral("/config");
        lua = config + QStringLiteral("/hypr/bindings.lua");
        QDir().mkpath(bin);
        // On "reload" the script rebuilds its errors file: a copy of errors.base, or empty without
        // one, plus one error line if bindings.lua contains the reject text. The errors therefore
        // follow the file as it was at the last reload, not as it is now. %1 becomes the bin
        // directory and %2 the path of bindings.lua.
        writeFile(bin + QStringLiteral("/hyprctl"),
                  QStringLiteral(
                      "#!/bin/sh\n"
                      "d='%1'\n"
                      "echo \"$*\" >> \"$d/calls\"\n"
                      "case \"$1\" in\n"
                      "binds) cat \"$d/binds.json\"; exit $(cat \"$d/binds.status\");;\n"
                      "configerrors) cat \"$d/errors\" 2>/dev/null;;\n"
                      "reload)\n"
                      "  cp \"$d/errors.base\" \"$d/errors\" 2>/dev/null || : > \"$d/errors\"\n"
                      "  if [ -f \"$d/reject\" ] && grep -qF \"$(cat \"$d/reject\")\" '%2'; then\n"
                      "    echo 'bindings.lua:9: unknown key' >> \"$d/errors\"; fi;;\n"
                      "esac\n")
                      .arg(bin, lua)
                      .toUtf8());
        QFile::setPermissions(bin + QStringLiteral("/hyprctl"), QFileDevice::ReadOwner |
                                                                    QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner);
        // The script reads both binds files whenever it is asked for bindings, so they have to
        // exist before the first call. An empty list with status 0 means no key is taken.
        setBinds("[]");
        savedPath = qgetenv("PATH");
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        // Put in front rather than in place of the old PATH, because the script itself needs cat,
        // cp and grep.
        qputenv("PATH", (bin + QLatin1Char(':')).toUtf8() + savedPath);
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        qputenv("HYPRLAND_INSTANCE_SIGNATURE", "test-instance");
    }
    // The environment is shared by the whole process, so the changes are undone for the tests that
    // run later.
    void TearDown() override {
        qputenv("PATH", savedPath);
        qputenv("XDG_CONFIG_HOME", savedConfig);
        qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    }
    // The status is the exit code of "hyprctl binds". It is written on each call, so a later call
    // without it goes back to success.
    void setBinds(const QByteArray &json, int status = 0) {
        writeFile(bin + QStringLiteral("/binds.json"), json);
        writeFile(bin + QStringLiteral("/binds.status"), QByteArray::number(status));
    }
    // One element for each run of hyprctl, its arguments joined by spaces. With no run there is no
    // log file and the list is empty, which is how tests show that Hyprland was not contacted.
    QStringList calls() const {
        return QString::fromUtf8(readFile(bin + QStringLiteral("/calls")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList backups() const {
        return QDir(config + QStringLiteral("/hypr"))
            .entryList({QStringLiteral("bindings.lua.bak.*")}, QDir::Files);
    }
};

TEST(HyprlandChords, ParsingWritingAndKeySafety) {
    const QString typed = QStringLiteral("on its own is a key you type");
    const QString notChord = QStringLiteral("is not a key combination");
    // Each row gives the typed text, its canonical form, whether validateKey accepts it and part
    // of the refusal. "shift ctrl win f12" becomes "SUPER + CTRL + SHIFT + F12": spaces separate
    // as well as plus signs, win is another name for SUPER, and the modifiers get a fixed order.
    // SHIFT and CAPS do not make a typing key acceptable, while F12 and PAUSE pass alone. A text
    // that is no chord, such as "GRAVE + SUPER", comes back as it was.
    struct Case {
        const char *text, *canonical;
        bool safe;
        QString why; // part of the refusal
    } cases[] = {
        {"GRAVE", "GRAVE", false, typed},
        {"a", "A", false, typed},
        {"SHIFT + A", "SHIFT + A", false, typed},
        {"caps+x", "CAPS + X", false, typed},
        {"SHIFT+CAPS+space", "SHIFT + CAPS + SPACE", false, typed},
        {"F12", "F12", true, {}},
        {"F25", "F25", false, typed},
        {"PAUSE", "PAUSE", true, {}},
        {"SHIFT + F12", "SHIFT + F12", true, {}},
        {"MOD2 + X", "MOD2 + X", true, {}},
        {"LOGO+grave", "SUPER + GRAVE", true, {}},
        {"super + grave", "SUPER + GRAVE", true, {}},
        {"SUPER + + GRAVE", "SUPER + GRAVE", true, {}},
        {"shift ctrl win f12", "SUPER + CTRL + SHIFT + F12", true, {}},
        {"mod1+control+mod4+mod5+mod3+k", "SUPER + CTRL + ALT + MOD3 + MOD5 + K", true, {}},
        {"GRAVE + SUPER", "GRAVE + SUPER", false, notChord},
        {"HYPER + X", "HYPER + X", false, notChord},
        {"   ", "", false, notChord},
        {"SUPER + \"x", "SUPER + \"x", false, notChord},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HyprlandBinding::chordToCanonical(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.canonical));
        // Declared inside the loop so that the refusal of one case cannot be mistaken for a
        // message about the next, accepted one.
        QString why;
        EXPECT_EQ(HyprlandBinding::validateKey(QString::fromUtf8(c.text), &why), c.safe);
        if (!c.safe)
            EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
        else
            EXPECT_TRUE(why.isEmpty());
    }
    QString why;
    HyprlandBinding::validateKey(QStringLiteral("shift+a"), &why);
    // The refusal names the canonical form, SHIFT + A, and not the "shift+a" that was typed.
    EXPECT_TRUE(why.startsWith(QStringLiteral("SHIFT + A on its own"))) << why.toStdString();
    // The quote and the backslash each get a backslash in front and the whole is put in quotes, so
    // five characters become nine.
    EXPECT_EQ(HyprlandBinding::luaQuote(QStringLiteral("a\"b\\c")),
              QStringLiteral("\"a\\\"b\\\\c\""));
}

TEST_F(HyprlandBindingTest, BindAppendsThenReplacesInPlaceAndRemoveRestoresTheFile) {
    // A file without a final newline, and text after where the block goes.
    const QByteArray original =
        "-- my bindings\nhl.bind(\"SUPER + RETURN\", hl.dsp.exec(\"kitty\"))";
    writeFile(lua, original);
    QString msg;
    ASSERT_TRUE(HyprlandBinding::bind(QStringLiteral("super+f12"), QString(), &msg))
        << msg.toStdString();
    const QByteArray first = readFile(lua);
    // The first newline ends the user's unfinished last line and the second makes an empty line
    // before the block.
    EXPECT_EQ(first, original + "\n\n" + kBlockF12);
    ASSERT_EQ(backups().size(), 1);
    // The backup holds the file as it was before the change, still without a final newline.
    EXPECT_EQ(readFile(config + QStringLiteral("/hypr/") + backups()[0]), original);
    EXPECT_TRUE(calls().contains(QStringLiteral("reload")));

    // Something the user added below the block stays where it is.
    writeFile(lua, first + "-- after\n");
    ASSERT_TRUE(HyprlandBinding::bind(QStringLiteral("CTRL + PAUSE"), QString(), &msg));
    const QByteArray second = readFile(lua);
    EXPECT_EQ(second.count("-- >>> Relvane push-to-talk"), 1);
    // The text before the block is unchanged, with no second empty line added. Together with the
    // single marker and the ending checked below, this shows a replacement in place and not a
    // removal followed by an append.
    EXPECT_TRUE(second.startsWith(original + "\n\n-- >>> Relvane push-to-talk\n"));
    EXPECT_TRUE(second.contains("hl.bind(\"CTRL + PAUSE\", hl.dsp.global(\"Relvane:ptt\"),\n"));
    EXPECT_FALSE(second.contains("F12"));
    EXPECT_TRUE(second.endsWith("-- <<< Relvane push-to-talk\n-- after\n"));
    EXPECT_EQ(backups().size(), 2); // a second change in the same second keeps the first copy

    ASSERT_TRUE(HyprlandBinding::remove(&msg));
    // The block goes together with the empty line before it. The newline that completed the user's
    // last line stays, so "-- after" does not run into it.
    EXPECT_EQ(readFile(lua), original + "\n-- after\n");
}

TEST_F(HyprlandBindingTest, AClashingBindIsUnboundAndNoted) {
    // Just the last entry clashes with SUPER + F12. The first belongs to a submap, the second is
    // recognised by its description as Relvane's own, and the third has modmask 65 instead of 64.
    // The lower-case "f12" must still match.
    setBinds(R"([
      {"modmask": 64, "submap": "resize", "key": "F12", "description": "in a submap"},
      {"modmask": 64, "submap": "", "key": "F12", "description": "Relvane push-to-talk"},
      {"modmask": 65, "submap": "", "key": "F12", "description": "other modifiers"},
      {"modmask": 64, "submap": "", "key": "f12", "description": "Screenshot\nof a region"}
    ])");
    const QString existing = HyprlandBinding::existingBindingOf(QStringLiteral("SUPER + F12"));
    EXPECT_EQ(existing, QStringLiteral("Screenshot\nof a region"));
    QString msg;
    ASSERT_TRUE(HyprlandBinding::bind(QStringLiteral("SUPER + F12"), existing, &msg));
    // The line break in the description has become a space. Left in, "of a region" would start a
    // line of its own outside the Lua comment. The unbind has to come before the bind, or it would
    // take away the new binding as well.
    EXPECT_TRUE(
        readFile(lua).contains("transmits.\n"
                               "-- SUPER + F12 was: Screenshot of a region\n"
                               "hl.unbind(\"SUPER + F12\")\n"
                               "hl.bind(\"SUPER + F12\", hl.dsp.global(\"Relvane:ptt\"),\n"))
        << readFile(lua).toStdString();
    EXPECT_TRUE(backups().isEmpty()); // there was no file to back up

    // The entry has no description, so a general phrase is returned. An empty result would mean
    // that the chord is free.
    setBinds(R"([{"modmask": 8, "submap": "", "key": "PAUSE"}])");
    EXPECT_EQ(HyprlandBinding::existingBindingOf(QStringLiteral("alt+pause")),
              QStringLiteral("an existing binding"));
    // The same key without its modifier is another chord, so the ALT + PAUSE entry does not clash
    // with it.
    EXPECT_EQ(HyprlandBinding::existingBindingOf(QStringLiteral("PAUSE")), QString());
}

TEST_F(HyprlandBindingTest, RemovingWithoutABlockWritesNothing) {
    // A start marker without an end marker does not count as a block. Cutting from there to the
    // end of the file would delete the user's own lines.
    const QByteArray text = "-- nothing of ours\n-- >>> Relvane push-to-talk\n(no end marker)\n";
    writeFile(lua, text);
    const QDateTime before = QFileInfo(lua).lastModified();
    QString msg;
    EXPECT_TRUE(HyprlandBinding::remove(&msg)) << msg.toStdString();
    EXPECT_EQ(readFile(lua), text);
    // Writing the same bytes again would pass the comparison above, but would change the time.
    EXPECT_EQ(QFileInfo(lua).lastModified(), before);
    // With nothing removed there is no reason to reload, and hyprctl is not run at all.
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(HyprlandBindingTest, ANewConfigurationErrorRollsBackToTheExactPreviousBytes) {
    // Not valid UTF-8 on purpose: the rollback puts back bytes, not text.
    const QByteArray original = "-- caf\xe9 \xff\nhl.bind(\"SUPER + Q\", hl.dsp.killactive())\n";
    writeFile(lua, original);
    // errors.base is what each reload starts from, while errors is what is reported before the
    // first reload. Both get the old warning, so it is present before and after the change.
    writeFile(bin + QStringLiteral("/errors.base"), "bindings.lua:1: old warning\n");
    writeFile(bin + QStringLiteral("/errors"), "bindings.lua:1: old warning\n");

    // An error that was there before does not count against the change.
    QString msg;
    ASSERT_TRUE(HyprlandBinding::bind(QStringLiteral("SUPER + F12"), QString(), &msg))
        << msg.toStdString();
    // The state that the rejected change below has to go back to: the file with the F12 block, not
    // the original.
    const QByteArray bound = readFile(lua);
    EXPECT_TRUE(bound.contains("Relvane:ptt"));

    writeFile(bin + QStringLiteral("/reject"), "SUPER + F11");
    LogCapture log;
    EXPECT_FALSE(HyprlandBinding::bind(QStringLiteral("SUPER + F11"), QString(), &msg));
    EXPECT_EQ(readFile(lua), bound);
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Hyprland rejected the binding, so bindings.lua was "
                                              "put back as it was.\n\n")));
    EXPECT_TRUE(msg.contains(QStringLiteral("bindings.lua:9: unknown key")));
    EXPECT_TRUE(log.contains("ptt: Hyprland rejected the binding, rolled back: "));
    bool found = false;
    // Backup names are not known in advance and the first bind left one too, so all are searched
    // for one with the bytes from just before the rejected change.
    for (const QString &b : backups())
        found |= readFile(config + QStringLiteral("/hypr/") + b) == bound;
    EXPECT_TRUE(found) << backups().join(' ').toStdString();
    // Rolled back and reloaded: Hyprland is back to the old errors only.
    EXPECT_EQ(HyprlandBinding::configErrors(), QStringLiteral("bindings.lua:1: old warning"));

    // A file that did not exist before the rejected change does not stay behind.
    QFile::remove(lua);
    writeFile(bin + QStringLiteral("/reject"), "SUPER + F12");
    EXPECT_FALSE(HyprlandBinding::bind(QStringLiteral("SUPER + F12"), QString(), &msg));
    // Asks for existence, since readFile would return the same empty array for a file left behind
    // empty.
    EXPECT_FALSE(QFileInfo::exists(lua));
}

TEST_F(HyprlandBindingTest, RefusalsBeforeAnythingIsWritten) {
    // With a file in place, a bind that got as far as writing would leave a backup, a changed file
    // or a call in the log. The checks at the end look for all three.
    writeFile(lua, "-- mine\n");
    QString msg;
    EXPECT_FALSE(HyprlandBinding::bind(QStringLiteral("GRAVE"), QString(), &msg));
    EXPECT_TRUE(msg.contains(QStringLiteral("is a key you type")));
    qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    // The chord is one that validateKey accepts, so the refusal can come just from the missing
    // Hyprland session.
    EXPECT_FALSE(HyprlandBinding::bind(QStringLiteral("SUPER + F12"), QString(), &msg));
    EXPECT_EQ(msg, QStringLiteral("Hyprland is not running in this session."));
    EXPECT_EQ(readFile(lua), "-- mine\n");
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_TRUE(calls().isEmpty());
}

// A bindings.lua that cannot be read whole (a FIFO in its place, or one too
// large to be a bindings file) is neither waited on nor replaced by the
// block alone, and no backup is attempted from it.
TEST_F(HyprlandBindingTest, AnUnreadableBindingsFileIsLeftAsItIs) {
    QDir().mkpath(config + QStringLiteral("/hypr"));
    // mkfifo makes no parent directories, which is why the hypr directory is created first.
    ASSERT_EQ(mkfifo(QFile::encodeName(lua).constData(), 0600), 0);
    QString msg;
    // An ordinary blocking open of the FIFO for reading would hang here, because nothing ever
    // writes to it.
    EXPECT_FALSE(HyprlandBinding::bind(QStringLiteral("SUPER + F12"), QString(), &msg));
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Could not read "))) << msg.toStdString();
    EXPECT_FALSE(QFileInfo(lua).isFile()) << "the FIFO was replaced";
    EXPECT_TRUE(backups().isEmpty());
    // It has to go before writeFile uses the path, as opening a FIFO for writing waits for a
    // reader.
    ASSERT_TRUE(QFile::remove(lua));

    // 5 MiB, or 5242880 bytes, which is more than bind accepts. Reading just a part and writing
    // that back would lose the rest, so the file must stay whole.
    const QByteArray big(5 * 1024 * 1024, '-');
    writeFile(lua, big);
    EXPECT_FALSE(HyprlandBinding::bind(QStringLiteral("SUPER + F12"), QString(), &msg));
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Could not read "))) << msg.toStdString();
    EXPECT_EQ(readFile(lua), big);
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(HyprlandBindingTest, ALinkedBindingsFileStaysALink) {
    const QString real = tmp.path() + QStringLiteral("/dotfiles/bindings.lua");
    writeFile(real, "-- kept in a repository\n");
    QDir().mkpath(config + QStringLiteral("/hypr"));
    ASSERT_TRUE(QFile::link(real, lua));
    // Access for the owner alone, so that a rewrite which falls back to wider default permissions
    // is noticed at the end.
    QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner);
    QString msg;
    ASSERT_TRUE(HyprlandBinding::bind(QStringLiteral("SUPER + F12"), QString(), &msg));
    // Renaming a new file over the path would turn the link into a regular file and leave the
    // linked one without the block.
    EXPECT_TRUE(QFileInfo(lua).isSymLink());
    EXPECT_TRUE(readFile(real).contains("Relvane:ptt"));
    const QFile::Permissions mode = QFile::permissions(real);
    EXPECT_TRUE(mode & QFile::WriteOwner);
    EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::ReadOther)) << "the file keeps its mode";
}

TEST_F(HyprlandBindingTest, HyprlandsListWinsOverTheFile) {
    // Indented, in lower case and with its call unfinished on this line, the binding is still
    // recognised. The key is returned in canonical form, as SUPER + GRAVE.
    writeFile(lua, "  hl.bind(\"super + grave\", hl.dsp.global(\"Relvane:ptt\"),\n");
    // The entry is chosen by its description, not by its position. Its modmask 68 is 64 for SUPER
    // plus 4 for CTRL, which gives SUPER + CTRL + F12 although the file says something else.
    setBinds(R"([{"modmask": 64, "key": "F12", "description": "Screenshot"},
                 {"modmask": 68, "key": "f12", "description": "Relvane push-to-talk"}])");
    EXPECT_EQ(HyprlandBinding::currentPttKey(), QStringLiteral("SUPER + CTRL + F12"));

    setBinds(R"([{"modmask": 64, "key": "F12", "description": "Screenshot"}])");
    // The list was read but holds no entry of Relvane's, so the file is asked next.
    EXPECT_EQ(HyprlandBinding::currentPttKey(), QStringLiteral("SUPER + GRAVE"));
    setBinds("not json", 1); // hyprctl failing: the file answers
    EXPECT_EQ(HyprlandBinding::currentPttKey(), QStringLiteral("SUPER + GRAVE"));
    writeFile(lua, "-- hl.bind(\"SUPER + X\", hl.dsp.global(\"Relvane:ptt\"))\n");
    // The line is commented out in Lua and so binds nothing. With hyprctl still failing from the
    // step before, no key is left to report.
    EXPECT_EQ(HyprlandBinding::currentPttKey(), QString());

    writeFile(lua, "o.bind(\"SUPER + X\", hl.dsp.global(\"Relvane:ptt\"))\n");
    qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    EXPECT_EQ(HyprlandBinding::currentPttKey(), QString());
}

} // namespace
