// The starter configuration file and opening files with the desktop.
#include "base/config.h"
#include "prefs/config_store.h"
#include "prefs/open_with_desktop.h"
#include "tests/prefs/config_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Splitting keeps empty parts, so text that ends in a newline gives one last empty element. The
// line count in the first test relies on that.
QStringList fileLines(const std::string &path) {
    return QString::fromStdString(TempDir::read(path)).split('\n');
}

// Compares two records by the text that ConfigStore::runningText gives for the keys in
// kConfigKeys, then checks two fields directly. EXPECT, not ASSERT, lets one run list all the keys
// that differ, each named by the streamed k.
void expectSameRecord(const rlv_config &a, const rlv_config &b) {
    for (const char *k : kConfigKeys)
        EXPECT_EQ(ConfigStore::runningText(&a, k), ConfigStore::runningText(&b, k)) << k;
    EXPECT_EQ(a.unicode, b.unicode);
    EXPECT_EQ(a.show_log_pane, b.show_log_pane);
}

TEST(StarterConfig, WritesHeaderAndEveryDefaultPrivately) {
    TempDir dir;
    // Two directory levels that the test does not make, so the writer has to create both before it
    // can create the file.
    const std::string path = dir.file("new/nested/relvane.conf");
    LogCapture log;
    QString error;
    ASSERT_TRUE(writeStarterConfig(QString::fromStdString(path), nullptr, &error))
        << error.toStdString();
    EXPECT_TRUE(log.contains("wrote a starter configuration to " + path));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits. Equality
    // therefore means read and write for the owner and no other bit at all.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const QStringList lines = fileLines(path);
    ASSERT_GE(lines.size(), 20 + 35);
    EXPECT_EQ(lines[0], "# Relvane configuration");
    EXPECT_TRUE(lines[10].startsWith("#     callsign   your callsign, e.g. "));
    EXPECT_TRUE(lines[12].startsWith("#     reflector  the reflector host, e.g. "));
    EXPECT_EQ(lines[18], "# '#' or ';' starts a comment. Restart Relvane after editing.");
    EXPECT_EQ(lines[19], "");
    for (int i = 0; i < 35; i++) {
        const QString key = QString(kConfigKeys[i]).leftJustified(20, ' ') + " = ";
        EXPECT_TRUE(lines[20 + i].startsWith(key)) << lines[20 + i].toStdString();
    }
    EXPECT_EQ(lines[20 + 3], QString("port                 = 5300"));
    EXPECT_EQ(lines[20 + 5], QString("latitude             = 0.000000"));
    // The extra one is the empty part after the last newline. A missing newline gives 55 parts and
    // a blank line at the end gives 57. A new key changes the 35 here and above.
    EXPECT_EQ(lines.size(), 20 + 35 + 1) << "one final newline";

    rlv_config defaults, reread;
    config_defaults(&defaults);
    config_defaults(&reread);
    memset(reread.pki_dir, 0, sizeof reread.pki_dir); // must come from the file
    // The record starts from the defaults, so a key missing from the file would go unnoticed in
    // the comparison. A wrong port, like the emptied pki_dir, has to be corrected by the load.
    reread.port = 1;
    LogCapture parseLog;
    ASSERT_EQ(config_load(&reread, path.c_str()), 0);
    EXPECT_EQ(parseLog.text(), "") << "the starter file reads without a message";
    expectSameRecord(reread, defaults);
}

TEST(StarterConfig, GivenRecordReadsBackAndNothingIsReplaced) {
    rlv_config cfg;
    config_defaults(&cfg);
    strcpy(cfg.callsign, "ON4ABC");
    // A leading '#', a ';' in the middle and a space at the end: the value must not come back as a
    // comment, cut short or trimmed.
    strcpy(cfg.location, "#1; Main St ");
    cfg.latitude = -33.5;
    // Above 2147483647, so reading it as a signed 32-bit number would not give it back.
    cfg.default_tg = 4000000000u;
    cfg.switchable.entries[0] = {91, 2};
    cfg.switchable.count = 1;
    cfg.mic_agc = 0;
    // An empty value has to be read back as empty. If the key were left out, the text that
    // config_defaults put into reread would remain.
    cfg.ctl_fifo[0] = '\0';

    TempDir dir;
    const std::string path = dir.file("relvane.conf");
    QString error;
    ASSERT_TRUE(writeStarterConfig(QString::fromStdString(path), &cfg, &error));
    rlv_config reread;
    config_defaults(&reread);
    config_load(&reread, path.c_str());
    expectSameRecord(reread, cfg);

    // A file that is there already (the user's own) is never overwritten.
    const std::string mine = dir.write("mine.conf", "callsign = me\n");
    EXPECT_FALSE(writeStarterConfig(QString::fromStdString(mine), nullptr, &error));
    EXPECT_EQ(error.toStdString(), mine + " already exists.");
    EXPECT_EQ(TempDir::read(mine), "callsign = me\n");
    // Hidden files are counted too, so a leftover temporary file with a leading dot would show.
    // The two expected are relvane.conf and mine.conf.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden).size(),
              2);

    // A directory that cannot be made.
    const std::string blocker = dir.write("blocker", "");
    // The blocker is a regular file, so no directory can be made below it whatever the
    // permissions, even when the tests run as root.
    const std::string below = blocker + "/sub/relvane.conf";
    EXPECT_FALSE(writeStarterConfig(QString::fromStdString(below), nullptr, &error));
    EXPECT_EQ(error.toStdString(), "Could not create the directory " + blocker + "/sub.");
}

// A stand-in "xdg-open" on PATH that records what it was asked to open.
class DesktopOpen : public ::testing::Test {
  protected:
    // The bin directory is left empty and PATH is only saved. Each test sets PATH itself and
    // decides whether an opener can be found there.
    void SetUp() override {
        savedPath_ = qgetenv("PATH");
        bin_ = dir_.file("bin");
        QDir().mkpath(QString::fromStdString(bin_));
        record_ = dir_.file("opened");
    }
    // PATH belongs to the whole process. Restoring it here also covers a test that stopped at a
    // failed ASSERT.
    void TearDown() override { qputenv("PATH", savedPath_); }
    void installOpener() {
        const std::string script = dir_.write(
            "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record_ + "'\nexit 0\n");
        // The lookup through PATH needs the execute bit, which the script is given here.
        chmod(script.c_str(), 0755);
    }
    // The opener is a separate process and may write its record after openWithDesktop has
    // returned. This polls for up to 5 seconds while Qt events keep running, and returns an empty
    // string on timeout, which makes the caller's search for the path fail.
    std::string waitForRecord() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            const std::string text = TempDir::read(record_);
            if (!text.empty()) return text;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return "";
    }
    TempDir dir_;
    QByteArray savedPath_;
    std::string bin_, record_;
};

TEST_F(DesktopOpen, HandsThePathToTheDesktop) {
    installOpener();
    qputenv("PATH", QByteArray::fromStdString(bin_) + ":/usr/bin:/bin");
    const std::string target = dir_.write("relvane.conf", "x = 1\n");
    LogCapture log;
    openWithDesktop(QString::fromStdString(target), nullptr, "unused");
    const std::string opened = waitForRecord();
    EXPECT_NE(opened.find(target), std::string::npos) << opened;
    EXPECT_FALSE(log.contains("could not open"));
}

TEST_F(DesktopOpen, NoHandlerTellsTheUserThePath) {
    qputenv("PATH", QByteArray::fromStdString(bin_)); // nothing in it
    const QString target = QString::fromStdString(dir_.file("relvane.conf"));
    QWidget parent;
    QString title, text, info;
    bool selectable = false;
    // Queued before the call because the message box blocks in its own event loop, where this
    // timer then fires. Queued after it, the box would wait with nobody to close it.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        title = box->windowTitle();
        text = box->text();
        info = box->informativeText();
        // The box draws its text in a label of its own. It is found by comparing texts, and its
        // flags tell whether the user can select the message with the mouse.
        const auto labels = box->findChildren<QLabel *>();
        for (QLabel *l : labels)
            if (l->text() == text)
                selectable = l->textInteractionFlags() & Qt::TextSelectableByMouse;
        // Ends the box's event loop so that openWithDesktop can return. The texts are copied
        // before this, while the box still exists.
        box->accept();
    });
    LogCapture log;
    openWithDesktop(target, &parent, "No application is registered to open plain text files.");
    EXPECT_TRUE(
        log.contains("could not open " + target.toStdString() + " with any desktop handler"));
    EXPECT_EQ(title, "Could not open the editor");
    EXPECT_EQ(text, "No application is registered to open plain text files.");
    EXPECT_EQ(info, "Open this path manually:\n\n" + target);
    EXPECT_TRUE(selectable);
}

} // namespace
