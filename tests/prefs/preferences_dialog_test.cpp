// The preferences dialog driven like a user would: fields edited, Apply and
// OK pressed, against a real configuration file and, where it matters, a
// real core with its sound on a private sound server.
#include "audio/audio_device.h"
#include "base/config.h"
#include "base/config_keys.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_qsy.h"
#include "prefs/audio_check_dialog.h"
#include "prefs/preferences_dialog.h"
#include "prefs/prefs_page_audio.h"
#include "prefs/prefs_page_talkgroups.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/audio/sound_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Several values are spelled differently from what the dialog shows: a lower-case callsign,
// "LastHeard", "WARN", short coordinates, and a default_tg above the spin box's range. An Apply
// that wrote back displayed text would therefore alter the file and be noticed.
const char kConfig[] = "# my station\n"
                       "callsign = on4abc        # me\n"
                       "reflector = reflector.example.net\n"
                       "latitude = 51.05\n"
                       "longitude = 3.72\n"
                       "switchable = 91, 2600+\n"
                       "monitored = 91+, 262\n"
                       "default_tg = 2620001\n"
                       "tg_order = LastHeard\n"
                       "log_level = WARN\n"
                       "ctl_fifo = /run/relvane/ctl\n";

// A test calls makeCore first if it wants a core and then open; a dialog opened without one gets a
// null station. The spies belong to the dialog opened last. Changes to cfg_ have to come before
// makeCore to reach the core as it starts.
class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        // With no stored mode the first Apply stores one and reports a changed binding. Storing it
        // here keeps that signal out of the tests that count signals.
        QSettings().setValue("ptt/mode", "hold");
        path_ = dir_.write("relvane.conf", kConfig);
        config_defaults(&cfg_);
        ASSERT_EQ(config_load(&cfg_, path_.c_str()), 0);
    }
    // Taken down from the user to the used: the dialog holds the station, the station holds the
    // core, and the core may have streams open on the private sound server. The core is a plain
    // pointer and has to be freed by hand.
    void TearDown() override {
        dialog_.reset();
        station_.reset();
        if (core_) app_free(core_);
        sound_.reset();
        QSettings().remove("ptt/mode");
    }
    void makeCore(bool audio) {
        core_ = app_new(&cfg_);
        ASSERT_TRUE(core_);
        if (audio) {
            // The server has to run before the output and input are opened, since the core
            // connects to it at that moment.
            sound_ = std::make_unique<SoundServer>();
            ASSERT_TRUE(sound_->up()) << "the private PulseAudio did not come up";
            ASSERT_EQ(audio_open_output(core_), 0);
            ASSERT_EQ(audio_open_input(core_), 0);
        }
        station_ = std::make_unique<Station>(core_);
    }
    // Can be called again within one test: the dialog is built afresh, so it reads the settings as
    // they are now, and the new spies count from zero. They are attached after construction and
    // see only what happens from then on.
    void open() {
        dialog_ =
            std::make_unique<PreferencesDialog>(station_.get(), QString::fromStdString(path_));
        restart_ = std::make_unique<QSignalSpy>(dialog_.get(), &PreferencesDialog::restartNeeded);
        talkgroups_ =
            std::make_unique<QSignalSpy>(dialog_.get(), &PreferencesDialog::talkgroupsChanged);
        binding_ =
            std::make_unique<QSignalSpy>(dialog_.get(), &PreferencesDialog::pttBindingChanged);
    }
    // Widgets are found by object name. For a configuration field that is the name of its key,
    // which lets the tests use one word for the field and the file.
    template <class T> T *field(const char *name) {
        T *w = dialog_->findChild<T *>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Presses the real button, so the wiring from the button to the saving code is tested along
    // with it.
    void apply() { QTest::mouseClick(button(QDialogButtonBox::Apply), Qt::LeftButton); }
    QPushButton *button(QDialogButtonBox::StandardButton which) {
        return dialog_->findChild<QDialogButtonBox *>()->button(which);
    }
    // The raw bytes, for tests about comments and spacing; reread gives the parsed values instead.
    std::string file() const { return TempDir::read(path_); }
    // The push-to-talk page at the dialog's default size, with a long FIFO
    // path (the longest command lines the page shows): it wraps them
    // instead of growing wider than the dialog, and keeps the text whole.
    void expectPttPageFits() {
        field<QLineEdit>("ctl_fifo")
            ->setText("/home/operator/.local/state/relvane/a-rather-long-folder-name/ctl");
        // The sizes checked below exist only after the dialog has been shown, the page selected
        // and the pending layout events processed, in this order.
        dialog_->show();
        QTabWidget *tabs = dialog_->tabs();
        tabs->setCurrentIndex(3);
        QCoreApplication::processEvents();
        auto *scroll = qobject_cast<QScrollArea *>(tabs->currentWidget());
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        QLabel *snippet = field<QLabel>("fifoSnippet");
        // The label's right edge is converted to the viewport's coordinates, since its own
        // position is relative to its parent and would not show whether it is cut off.
        const QPoint right = snippet->mapTo(scroll->viewport(), snippet->rect().topRight());
        EXPECT_LE(right.x(), scroll->viewport()->width());
        EXPECT_TRUE(snippet->text().contains("a-rather-long-folder-name/ctl"));
    }
    // The configuration as the reader sees the file now.
    rlv_config reread() const {
        // Starts from the defaults, so a key the file does not set reads as its default and not as
        // the fixture's cfg_.
        rlv_config c;
        config_defaults(&c);
        config_load(&c, path_.c_str());
        return c;
    }

    TempDir dir_;
    std::string path_;
    // The configuration the program started with; the core is created from it.
    rlv_config cfg_{};
    std::unique_ptr<SoundServer> sound_; // for the tests with sound
    rlv_app *core_ = nullptr;
    std::unique_ptr<Station> station_;
    std::unique_ptr<PreferencesDialog> dialog_;
    std::unique_ptr<QSignalSpy> restart_, talkgroups_, binding_;
};

TEST_F(Dialog, LoadsTheFileAndApplyWithoutChangesWritesNothing) {
    for (bool withCore : {false, true}) {
        SCOPED_TRACE(withCore ? "with a core" : "without a core");
        // The second round needs no sound, only a station, to show that the fields read the same
        // either way.
        if (withCore) makeCore(false);
        open();
        {
            // With or without a core the fields show what the file holds.
            EXPECT_EQ(field<QLineEdit>("callsign")->text(), "ON4ABC");
            EXPECT_EQ(field<QLineEdit>("latitude")->text(), "51.0500000");
            // The square follows from the coordinates. Longitude 3.72 + 180 = 183.72 gives J (9 x
            // 20), 1 (1 x 2) and u (1.72 x 12 = 20.6). Latitude 51.05 + 90 = 141.05 gives O (14 x
            // 10), 1 and b (0.05 x 24 = 1.2).
            EXPECT_EQ(field<QLabel>("gridSquare")->text(), "JO11ub");
            // The file holds 2620001. The field can only show 999999, and the later Apply must not
            // mistake that for an edit.
            EXPECT_EQ(field<QSpinBox>("default_tg")->value(), 999999) << "clamped for display";
            EXPECT_EQ(field<QComboBox>("tg_order")->currentData().toString(), "lastheard");
            EXPECT_EQ(field<QComboBox>("log_level")->currentData().toString(), "warn");
            EXPECT_TRUE(field<QCheckBox>("mic_agc")->isChecked());
            EXPECT_EQ(field<QComboBox>("output_device")->currentIndex(), 0) << "System default";
            // Where the certificate stands is shown with the identity.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return field<QLabel>("certificateState")->text() == "No certificate"; },
                3000))
                << field<QLabel>("certificateState")->text().toStdString();
        }
        // A save that replaces the file by renaming a new one over it could leave the same bytes,
        // but the inode number would differ. That is why the status is kept as well as the text.
        struct stat before, after;
        stat(path_.c_str(), &before);
        LogCapture log;
        // Called directly for its result, then once more through the button; neither may write.
        EXPECT_TRUE(dialog_->applyChanges());
        apply();
        stat(path_.c_str(), &after);
        EXPECT_EQ(file(), kConfig);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_FALSE(log.contains("configuration saved"));
        EXPECT_EQ(restart_->count() + talkgroups_->count() + binding_->count(), 0);
        dialog_.reset();
    }
}

TEST_F(Dialog, VolumeAppliesAtOnceWithoutRestart) {
    // Needs real sound: the jitter volume checked below belongs to the playing output.
    makeCore(true);
    open();
    QSpinBox *volume = field<QSpinBox>("output_volume_pct");
    volume->setValue(40);
    // The file has no volume line yet, so this Apply has to add one.
    apply();
    EXPECT_EQ(reread().output_volume_pct, 40);
    EXPECT_EQ(core_->output_volume_pct, 40);
    EXPECT_EQ(core_->jitter.volume, 40) << "the playing output follows at once";
    EXPECT_EQ(restart_->count(), 0);
    EXPECT_EQ(talkgroups_->count(), 0);

    // Back to the value the program started with: written and applied too.
    volume->setValue(100);
    // The configuration at program start already says 100, so a comparison with that alone would
    // find no change and leave 40 in the file.
    apply();
    EXPECT_EQ(reread().output_volume_pct, 100);
    EXPECT_EQ(core_->jitter.volume, 100);
    EXPECT_EQ(restart_->count(), 0);
}

TEST_F(Dialog, DeviceChangesReopenTheSoundLive) {
    // A microphone that the sound server does not have, set before the core is created so that
    // core and dialog start with it.
    copy_text(cfg_.input_device, sizeof cfg_.input_device, "Desk Mic");
    makeCore(true);
    open();
    QComboBox *mic = field<QComboBox>("input_device");
    QComboBox *speaker = field<QComboBox>("output_device");
    // The remark is only in the visible text. The item's data keeps the bare name, and that is
    // what would be saved.
    EXPECT_EQ(mic->currentText(), "Desk Mic (not connected)");
    EXPECT_EQ(mic->currentData().toString(), "Desk Mic");
    EXPECT_EQ(mic->itemText(0), "System default");
    QLabel *warning = field<QLabel>("deviceWarning");
    EXPECT_FALSE(warning->isHidden());
    EXPECT_EQ(warning->text(),
              "Not currently connected: Desk Mic. The system default is being used instead.");

    // Devices that change while the dialog is open refresh its lists, and a
    // choice not yet applied stays chosen.
    mic->setCurrentIndex(0);
    // An entry the server knows nothing about. Its disappearance is the proof that the list was
    // really rebuilt.
    speaker->addItem(QStringLiteral("Unplugged Headset"), QStringLiteral("Unplugged Headset"));
    // Raises the device counter by hand, marks the core as changed and runs one pass of the loop,
    // which is how a real plug or unplug would reach the dialog.
    core_->devices_generation++;
    app_changed(core_); // as the core's device watch reports it in a pass
    station_->loop()->serviceOnce();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return speaker->findData(QStringLiteral("Unplugged Headset")) < 0; }, 3000));
    // The configuration still names Desk Mic, so a refresh that selected from it would undo the
    // choice made above.
    EXPECT_EQ(mic->currentIndex(), 0);
    EXPECT_FALSE(warning->isHidden()) << "the stored device is still missing";

    // Entry 0 is the system default, so at least two entries are needed for a real device at index
    // 1.
    ASSERT_GE(speaker->count(), 2) << "the sound server lists a playback device";
    // Two names are in play: the id goes into the configuration and the "output device ->"
    // message, the readable name into the message about the opened output.
    const QString chosen = speaker->itemData(1).toString(); // the server's id
    const QString chosenName = speaker->itemText(1);
    // Captures from here on, so the messages from opening the devices in makeCore cannot satisfy
    // the checks.
    LogCapture log;
    speaker->setCurrentIndex(1);
    mic->setCurrentIndex(0);
    apply();
    EXPECT_TRUE(log.contains("input device -> default"));
    EXPECT_TRUE(log.contains("output device -> " + chosen.toStdString()));
    EXPECT_TRUE(core_->playback_running);
    EXPECT_TRUE(log.contains("audio out: " + chosenName.toStdString() + " (PulseAudio"))
        << "the output was not reopened on the chosen device\n"
        << log.text();
    EXPECT_TRUE(core_->input_open);
    EXPECT_TRUE(log.contains("audio in:  ")) << "the microphone was not opened again";
    // The choice has to arrive in two places, the running core's configuration and the file.
    EXPECT_EQ(QString::fromUtf8(core_->cfg->output_device), chosen);
    EXPECT_EQ(QString::fromUtf8(reread().output_device), chosen);
    EXPECT_STREQ(reread().input_device, "");
    EXPECT_TRUE(mic->isEnabled() && speaker->isEnabled());
    EXPECT_EQ(restart_->count(), 0);
}

TEST_F(Dialog, CallsignNeedsARestartAndListsApplyLive) {
    makeCore(false);
    open();
    QLineEdit *call = field<QLineEdit>("callsign");
    call->clear();
    // Typed key by key, because setText would bypass the validator. The space and the '!' are
    // dropped and the letters raised, which leaves PA3XYZ-1.
    QTest::keyClicks(call, "pa3x y!z-1");
    EXPECT_EQ(call->text(), "PA3XYZ-1") << "upper-cased as typed, other characters refused";
    apply();
    EXPECT_EQ(restart_->count(), 1);
    EXPECT_EQ(talkgroups_->count(), 0);
    // The comment keeps its column, 25: the old value ended at 17 with eight spaces behind it, the
    // new one ends at 19 with six.
    EXPECT_NE(file().find("callsign = PA3XYZ-1      # me\n"), std::string::npos) << file();

    QLineEdit *monitored = field<QLineEdit>("monitored");
    // The preview is checked before Apply, so it has to follow the text as it is edited. The plus
    // signs become the priority, and a talkgroup without any shows none.
    monitored->setText("91+, 262++, 8");
    EXPECT_EQ(field<QLabel>("monitoredPreview")->text(),
              "TG 91 (priority 1) · TG 262 (priority 2) · TG 8");
    apply();
    EXPECT_EQ(talkgroups_->count(), 1);
    EXPECT_EQ(restart_->count(), 1) << "the running core takes new lists without a restart";
    EXPECT_EQ(reread().monitored.count, 3);
    EXPECT_EQ(core_->cfg->monitored.count, 3);
    EXPECT_EQ(station_->view().talkgroups.size(), 2);
}

// A changed list reaches the running core at once; one that does not parse
// is written but not applied, and asks for a restart (whose reader reports
// it). A good list after a bad one applies again.
TEST_F(Dialog, TalkgroupListsApplyLiveUnlessTheyDoNotParse) {
    makeCore(false);
    open();
    // The cases run on one dialog and build on each other. After "+" the switchable list stays
    // bad, so the good "8" for monitored is written but the core keeps its one entry, 262. Only
    // when switchable becomes "262" are both lists good and the core takes them. Changing the
    // order changes the expected lengths.
    struct Case {
        const char *key, *text;
        bool applies;
        int switchable, monitored; // the running core's list lengths afterwards
    } cases[] = {
        // clang-format off
        {"monitored",  "91+, 262++, 8",  true,  2, 3},
        {"switchable", "91, 235, 2600+", true,  3, 3},
        {"monitored",  "91,,+",          false, 3, 3},
        {"monitored",  "262",            true,  3, 1},
        // Both lists go to the core together: a bad one holds back both.
        {"switchable", "+",              false, 3, 1},
        {"monitored",  "8",              false, 3, 1},
        {"switchable", "262",            true,  1, 1},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " = " << c.text);
        // The spies add up over the whole loop, so each case is measured from its own starting
        // counts.
        const int restarts = restart_->count(), lists = talkgroups_->count();
        field<QLineEdit>(c.key)->setText(c.text);
        apply();
        // The text is written as typed, also when it does not parse; the restart signal and the
        // core's list lengths tell the two kinds apart.
        EXPECT_NE(file().find(std::string(c.key) + " = " + c.text), std::string::npos) << file();
        EXPECT_EQ(talkgroups_->count(), lists + 1);
        EXPECT_EQ(restart_->count(), restarts + (c.applies ? 0 : 1));
        EXPECT_EQ(core_->cfg->switchable.count, c.switchable);
        EXPECT_EQ(core_->cfg->monitored.count, c.monitored);
    }
}

TEST_F(Dialog, FieldRulesAndTheirTexts) {
    open();
    QLineEdit *reflector = field<QLineEdit>("reflector");
    reflector->clear();
    QTest::keyClicks(reflector, "my host.org");
    EXPECT_EQ(reflector->text(), "myhost.org");

    QLineEdit *monitored = field<QLineEdit>("monitored");
    QLabel *preview = field<QLabel>("monitoredPreview");
    monitored->setText("91,,+");
    EXPECT_EQ(preview->text(), "Not a valid list.");
    // The tone is a property on the label that marks its text as an error. Checking it again after
    // a good list makes sure that it is cleared.
    EXPECT_EQ(preview->property("tone").toString(), "error");
    monitored->setText("8");
    EXPECT_EQ(preview->property("tone").toString(), "");

    QLineEdit *lat = field<QLineEdit>("latitude");
    QLabel *grid = field<QLabel>("gridSquare");
    // Zero for both coordinates shows a dash instead of a grid square.
    lat->setText("0");
    field<QLineEdit>("longitude")->setText("0");
    EXPECT_EQ(grid->text(), "—");
    lat->clear();
    QTest::keyClicks(lat, "5x1.5");
    EXPECT_EQ(lat->text(), "51.5") << "the validator refuses letters";

    QLineEdit *fifo = field<QLineEdit>("ctl_fifo");
    QLabel *snippet = field<QLabel>("fifoSnippet");
    // The path holds double quotes and ends up inside a quoted Lua string, so each quote in it
    // must appear with a backslash in the snippet.
    fifo->setText("/run/my \"pipe\"");
    EXPECT_EQ(snippet->text(),
              "hl.bind(\"F12\", hl.dsp.exec_cmd(\"echo 'ptt on' > /run/my \\\"pipe\\\"\"))\n"
              "hl.bind(\"F12\", hl.dsp.exec_cmd(\"echo 'ptt off' > /run/my \\\"pipe\\\"\"), { "
              "release = true })");
    fifo->clear();
    EXPECT_EQ(snippet->text(), "The control FIFO is disabled (General › Control FIFO).");

    // Qt shows the special text in place of the number when a spin box is at its minimum, so these
    // words stand for the lowest value of each field.
    EXPECT_EQ(field<QSpinBox>("idle_seconds")->specialValueText(), "never");
    EXPECT_EQ(field<QSpinBox>("tx_timeout_sec")->specialValueText(), "no limit");
    EXPECT_EQ(field<QSpinBox>("default_tg")->specialValueText(), "monitor only");
    // Every spin box offers its key's range (talkgroups up to six digits).
    int spins = 0;
    for (const QSpinBox *spin : dialog_->findChildren<QSpinBox *>()) {
        const rlv_config_key *k = config_key_find(spin->objectName().toUtf8().constData());
        // Not every spin box belongs to the configuration file; wake_quiet, for one, is kept in
        // the settings store. Boxes whose name is no key are passed over.
        if (!k) continue;
        SCOPED_TRACE(k->name);
        spins++;
        EXPECT_EQ(spin->minimum(), (int)k->lo);
        // An unsigned key may allow more than the box offers, so its box stops at 999999; other
        // kinds use the key's own upper limit.
        EXPECT_EQ(spin->maximum(), k->kind == RLV_KEY_UINT ? 999999 : (int)k->hi);
    }
    // The count makes sure that the loop checked something: if the names no longer matched the
    // keys, it would pass without a single comparison.
    EXPECT_EQ(spins, 11);
    // The portal's state in words: this bus has no portal (or there is no bus).
    const QString status = field<QLabel>("portalStatus")->text();
    // The expected words depend on where the test runs, since a machine may have a session bus or
    // none. The tone is an error in both cases.
    if (QDBusConnection::sessionBus().isConnected())
        EXPECT_TRUE(status.startsWith("No global-shortcuts portal is running.\nBind a key in your "
                                      "compositor to the control FIFO instead"))
            << status.toStdString();
    else
        EXPECT_EQ(status, "No session bus.");
    EXPECT_EQ(field<QLabel>("portalStatus")->property("tone").toString(), "error");
    dialog_->setBoundTo("");
    EXPECT_EQ(field<QLabel>("boundTo")->text(), "not bound");
    EXPECT_EQ(field<QLabel>("boundTo")->property("tone").toString(), "warn");
    dialog_->setBoundTo("Super+F9");
    EXPECT_EQ(field<QLabel>("boundTo")->text(), "Super+F9");
    EXPECT_EQ(field<QLabel>("boundTo")->property("tone").toString(), "");

    // The target level has a meaning only while the automatic gain is on, so its field follows the
    // check box at once, without Apply.
    QCheckBox *agc = field<QCheckBox>("mic_agc");
    agc->setChecked(false);
    EXPECT_FALSE(field<QSpinBox>("mic_agc_target_pct")->isEnabled());
}

TEST_F(Dialog, UnparsableLatitudeIsSavedAsZero) {
    makeCore(false);
    open();
    // setText bypasses the validator, so the field can hold a lone minus sign, which is no number.
    field<QLineEdit>("latitude")->setText("-");
    apply();
    EXPECT_NE(file().find("latitude = 0.0000000\n"), std::string::npos) << file();
    // The longitude was not touched and keeps its bytes; written from the field's text it would
    // have read 3.7200000.
    EXPECT_NE(file().find("longitude = 3.72\n"), std::string::npos);
}

TEST_F(Dialog, ModeOnlyTouchesTheSettingsNotTheFile) {
    // Takes back what SetUp stored, to get the state of a user who has not yet applied anything.
    QSettings().remove("ptt/mode");
    open();
    apply();
    EXPECT_EQ(binding_->count(), 1) << "the mode was never stored";
    // The mode is stored by now, so a second Apply without a change must not report one.
    apply();
    EXPECT_EQ(binding_->count(), 1);
    QComboBox *mode = field<QComboBox>("ptt_mode");
    mode->setCurrentIndex(mode->findData("toggle"));
    apply();
    EXPECT_EQ(binding_->count(), 2);
    EXPECT_EQ(QSettings().value("ptt/mode").toString(), "toggle");
    EXPECT_EQ(file(), kConfig);
}

// The QSY choice lives in the settings store, never in the shared file, and
// reaches the running core at once; an unknown stored word means follow.
TEST_F(Dialog, QsyChoiceIsKeptForTheUserAndAppliesAtOnce) {
    // Starts from an empty setting, so the first check sees the default and not a value left by
    // another test.
    QSettings().remove("talkgroups/qsy");
    makeCore(false);
    open();
    QComboBox *qsy = field<QComboBox>("qsy_mode");
    ASSERT_TRUE(qsy);
    EXPECT_EQ(qsy->currentData().toString(), "follow");
    qsy->setCurrentIndex(qsy->findData("ask"));
    apply();
    EXPECT_EQ(QSettings().value("talkgroups/qsy").toString(), "ask");
    // The choice is checked at each place it must reach: the store, the running core, and the
    // function that reads the store back.
    EXPECT_EQ(core_->qsy.mode, QSY_ASK);
    EXPECT_EQ(storedQsyMode(), QSY_ASK);
    EXPECT_EQ(file(), kConfig);
    EXPECT_EQ(restart_->count(), 0);

    // Written past the dialog, as an edited or foreign settings file might have it.
    QSettings().setValue("talkgroups/qsy", "sometimes");
    EXPECT_EQ(storedQsyMode(), QSY_FOLLOW);
    QSettings().remove("talkgroups/qsy");
}

// The quiet time before a wake-up notification: ten minutes unless set, in
// the settings store only; a time the box shows rounded stays as stored
// until it is changed, and 0 turns the notifications off.
TEST_F(Dialog, WakeUpQuietTimeIsKeptForTheUser) {
    const QString key = QStringLiteral("notify/quiet_seconds");
    // Stored in seconds, shown in minutes. 90 seconds are 1.5 minutes and show as 2; Apply without
    // an edit must leave 90 and not write 120. Setting 25 stores 1500. A word that is no number
    // shows the default of 10 minutes, takes effect as 600 seconds, and is left in the store.
    struct Case {
        const char *name;
        QVariant stored; // invalid: nothing stored
        int shownMinutes;
        int setMinutes; // -1: left alone
        QVariant after;
        int effective;
    } cases[] = {
        {"nothing stored", QVariant(), 10, -1, QVariant(), 600},
        {"stored in seconds, shown rounded up", 90, 2, -1, 90, 90},
        {"changed", 90, 2, 25, 1500, 1500},
        {"off", 600, 10, 0, 0, 0},
        {"nonsense stored", QStringLiteral("soon"), 10, -1, QStringLiteral("soon"), 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.isValid())
            QSettings().setValue(key, c.stored);
        else
            QSettings().remove(key);
        // Opened after the setting is in place, because the box is filled from the store when the
        // dialog is built.
        open();
        QSpinBox *box = field<QSpinBox>("wake_quiet");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->value(), c.shownMinutes);
        if (c.setMinutes >= 0) box->setValue(c.setMinutes);
        if (c.setMinutes == 0) {
            EXPECT_EQ(box->text(), QStringLiteral("off"));
        }
        apply();
        // Compared as text, so it does not matter whether the store returns a number or a string.
        // A missing entry becomes the empty text, which is what the first case expects.
        EXPECT_EQ(QSettings().value(key).toString(), c.after.toString());
        EXPECT_EQ(storedWakeQuietSeconds(), c.effective);
        EXPECT_EQ(file(), kConfig);
    }
    QSettings().remove(key);
}

// Noise suppression likewise: the settings store, the running core at once,
// moderate when nothing or nonsense is stored.
TEST_F(Dialog, NoiseSuppressionIsKeptForTheUserAndAppliesAtOnce) {
    QSettings().remove("audio/noise_suppression");
    makeCore(false);
    open();
    QComboBox *ns = field<QComboBox>("noise_suppression");
    ASSERT_TRUE(ns);
    EXPECT_EQ(ns->currentData().toString(), "moderate");
    // Two words in a row, so the second has to replace a stored value rather than fill an empty
    // one.
    for (const char *word : {"strong", "off"}) {
        ns->setCurrentIndex(ns->findData(word));
        apply();
        EXPECT_EQ(QSettings().value("audio/noise_suppression").toString(), word);
        EXPECT_EQ(Station::noiseSuppressionWord(core_->ns_level), word);
        EXPECT_EQ(Station::noiseSuppressionWord(storedNoiseSuppression()), word);
    }
    EXPECT_EQ(file(), kConfig);
    EXPECT_EQ(restart_->count(), 0);

    QSettings().setValue("audio/noise_suppression", "loud");
    // 1 is the level for moderate, the fallback for a word that is not known.
    EXPECT_EQ(storedNoiseSuppression(), 1);
    QSettings().remove("audio/noise_suppression");
}

// "Check my audio" from the Audio page: refused in plain words without a
// microphone; a result in words, with the tone of the verdict and the advice.
TEST_F(Dialog, AudioCheckRefusalAndVerdictInWords) {
    // The core has no sound here, so no microphone is open and the check has to refuse.
    makeCore(false);
    open();
    auto *button = dialog_->findChild<QPushButton *>("audioCheck");
    ASSERT_TRUE(button);
    button->click();
    auto *check = dialog_->findChild<AudioCheckDialog *>();
    ASSERT_TRUE(check);
    auto *verdict = check->findChild<QLabel *>("audioCheckVerdict");
    auto *details = check->findChild<QLabel *>("audioCheckDetails");
    EXPECT_EQ(verdict->text(), "The check cannot run now.");
    EXPECT_EQ(verdict->property("tone").toString(), "warn");

    // A result made by hand, so the wording can be tested without recording anything. The distance
    // in the text is worked out from two of its fields: -3.2 - (-48.0) = 44.8 dB.
    Station::AudioCheckResult r;
    r.level = Station::CheckLevel::TooLoud;
    r.speechDb = -3.2f;
    r.targetDb = -10.5f;
    r.noiseDb = -48.0f;
    r.clipped = 12;
    r.framesInCheck = 300;
    // Both lists have one entry for each of the 300 frames announced above.
    r.frameDb = QList<float>(300, -20.0f);
    r.speech = QList<bool>(300, true);
    check->showResult(r);
    EXPECT_EQ(verdict->text(), "Your audio is too loud. It clipped.");
    EXPECT_EQ(verdict->property("tone").toString(), "error");
    const QString text = details->text();
    EXPECT_TRUE(text.contains("Speech -3.2 dBFS; the target is -10.5 dBFS.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Noise between words -48.0 dBFS, 44.8 dB below your speech."))
        << text.toStdString();
    EXPECT_TRUE(text.contains("full scale 12 times")) << text.toStdString();
    EXPECT_TRUE(text.contains("Lower the input gain.")) << text.toStdString();
    check->close();
}

TEST_F(Dialog, SaveFailureKeepsTheDialogOpen) {
    makeCore(false);
    open();
    // Removed only after the dialog has loaded, so that it opens normally and the save fails at
    // reading the file.
    unlink(path_.c_str());
    field<QLineEdit>("callsign")->setText("PA3XYZ");
    QString title, text;
    // The click on OK does not return while the message box is open. The timer is therefore set
    // beforehand and fires inside the box's own event loop, where it notes the texts and closes
    // the box. If no box appears, both texts stay empty and the checks below fail.
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    dialog_->show();
    QTest::mouseClick(button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_EQ(title, "Could not save the configuration");
    EXPECT_EQ(text.toStdString(), "Could not read " + path_ + ".");
    EXPECT_TRUE(dialog_->isVisible()) << "OK closed the dialog although nothing was saved";
    // 0 means the dialog was neither accepted nor given another result.
    EXPECT_EQ(dialog_->result(), 0);
    EXPECT_EQ(restart_->count(), 0);
    EXPECT_NE(access(path_.c_str(), F_OK), 0) << "the file was created";
}

} // namespace

namespace {

// Under Hyprland, with a stand-in hyprctl on PATH that answers "binds -j"
// from a file and accepts everything else.
class HyprlandDialog : public Dialog {
  protected:
    // The environment has to be ready before open, since the dialog looks at it while it is being
    // built. The base fixture runs first because the script goes into its directory.
    void SetUp() override {
        Dialog::SetUp();
        savedPath_ = qgetenv("PATH");
        const std::string bin = dir_.file("bin");
        mkdir(bin.c_str(), 0755);
        binds_ = dir_.file("binds.json");
        // When binds.json does not exist the script prints an empty list, so a test that writes no
        // such file starts with nothing bound.
        const std::string script =
            dir_.write("bin/hyprctl", "#!/bin/sh\nif [ \"$1\" = binds ]; then cat '" + binds_ +
                                          "' 2>/dev/null || echo '[]'; fi\nexit 0\n");
        chmod(script.c_str(), 0755);
        qputenv("PATH", QByteArray::fromStdString(bin) + ":" + savedPath_);
        qputenv("HYPRLAND_INSTANCE_SIGNATURE", "test");
        QFile::remove(bindingsLua());
    }
    // The base goes first, so the dialog is gone before the environment it was opened in is taken
    // away.
    void TearDown() override {
        Dialog::TearDown();
        qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
        qputenv("PATH", savedPath_);
        QFile::remove(bindingsLua());
    }
    static QString bindingsLua() {
        // The path hangs on XDG_CONFIG_HOME, which must point to a directory for tests: this file
        // is deleted before and after each test here.
        return qEnvironmentVariable("XDG_CONFIG_HOME") + "/hypr/bindings.lua";
    }
    QByteArray savedPath_;
    std::string binds_;
};

TEST_F(HyprlandDialog, KeyFieldGuardsTheBindButton) {
    // Must be written before open. The modifier mask 64 together with the key f9 has to come out
    // as "SUPER + F9".
    dir_.write("binds.json", "[{\"description\":\"Relvane push-to-talk\",\"key\":\"f9\","
                             "\"modmask\":64,\"submap\":\"\"}]");
    open();
    QLineEdit *key = field<QLineEdit>("ptt_key");
    QPushButton *bind = field<QPushButton>("bindHyprland");
    QLabel *error = field<QLabel>("pttKeyError");
    QLabel *adds = field<QLabel>("pttAdds");
    EXPECT_EQ(field<QLabel>("boundTo")->text(), "SUPER + F9");
    EXPECT_EQ(key->text(), "SUPER + F9") << "filled with the bound key";
    EXPECT_TRUE(field<QPushButton>("unbindHyprland")->isEnabled());
    // A trigger reported by the portal must not cover up what Hyprland itself lists.
    dialog_->setBoundTo("whatever the portal says");
    EXPECT_EQ(field<QLabel>("boundTo")->text(), "SUPER + F9") << "Hyprland's list wins";

    // A single letter as push-to-talk key would be taken away from typing, so the button is
    // locked, the reason is shown and the preview of the added lines disappears.
    key->setText("a");
    EXPECT_FALSE(bind->isEnabled());
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->property("tone").toString(), "error");
    EXPECT_TRUE(error->text().startsWith("A on its own is a key you type."))
        << error->text().toStdString();
    EXPECT_TRUE(adds->isHidden());

    // Lower case and missing spaces are accepted; the preview has to show the key in its normal
    // form.
    key->setText("super+ctrl+f12");
    EXPECT_TRUE(bind->isEnabled());
    EXPECT_TRUE(error->isHidden());
    EXPECT_FALSE(adds->isHidden());
    EXPECT_TRUE(adds->text().startsWith("-- >>> Relvane push-to-talk"));
    EXPECT_TRUE(
        adds->text().contains("hl.bind(\"SUPER + CTRL + F12\", hl.dsp.global(\"Relvane:ptt\"),"))
        << adds->text().toStdString();
}

TEST_F(HyprlandDialog, BindWritesTheBlockAndTellsTheWindow) {
    // No binds.json here, so nothing is bound and the key field offers its suggestion.
    open();
    EXPECT_EQ(field<QLabel>("boundTo")->text(), "not bound");
    EXPECT_EQ(field<QLineEdit>("ptt_key")->text(), "SUPER + GRAVE");
    EXPECT_FALSE(field<QPushButton>("unbindHyprland")->isEnabled());
    field<QLineEdit>("ptt_key")->setText("SUPER + F10");
    // The binding editor asks no questions on the offscreen platform.
    QTest::mouseClick(field<QPushButton>("bindHyprland"), Qt::LeftButton);
    QFile lua(bindingsLua());
    ASSERT_TRUE(lua.open(QIODevice::ReadOnly));
    EXPECT_TRUE(lua.readAll().contains("hl.bind(\"SUPER + F10\", hl.dsp.global(\"Relvane:ptt\"),"));
    EXPECT_EQ(binding_->count(), 1);
    EXPECT_EQ(field<QLabel>("boundTo")->text(), "SUPER + F10");
    EXPECT_TRUE(field<QPushButton>("unbindHyprland")->isEnabled());
    EXPECT_EQ(file(), kConfig) << "binding is not a configuration change";
}

} // namespace

TEST_F(Dialog, PushToTalkPageFitsTheDialogAtItsDefaultSize) {
    open();
    expectPttPageFits();
}

// The same check in the Hyprland environment, where the page also has to deal with the key field
// and its bind buttons.
TEST_F(HyprlandDialog, PushToTalkPageFitsTheDialogAtItsDefaultSize) {
    open();
    expectPttPageFits();
}

TEST_F(Dialog, WheelChangesOnlyAFocusedField) {
    open();
    dialog_->show();
    dialog_->tabs()->setCurrentIndex(1); // Audio: a long page of spin boxes
    QCoreApplication::processEvents();
    auto *scroll = qobject_cast<QScrollArea *>(dialog_->tabs()->currentWidget());
    ASSERT_NE(scroll, nullptr);
    dialog_->resize(dialog_->width(), 300); // short enough to scroll
    QCoreApplication::processEvents();
    // One notch downwards: -120 is the usual angle for a single step. sendEvent delivers it
    // directly, so the effect can be read as soon as the call returns.
    auto wheel = [](QWidget *w) {
        const QPointF at = QPointF(w->rect().center());
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &e);
    };
    struct Case {
        const char *field;
        bool focused;
    } cases[] = {{"jitter_ms", false}, {"jitter_ms", true}, {"input_device", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.focused ? ", focused" : ", not focused"));
        QWidget *w = dialog_->findChild<QWidget *>(c.field);
        ASSERT_NE(w, nullptr);
        // Without focus on the field the focus is put on the tabs, so nothing is left over from
        // the case before.
        if (c.focused)
            w->setFocus();
        else
            dialog_->tabs()->setFocus();
        // Spin boxes and combo boxes keep their state in different properties; reading it by name
        // lets one loop handle both.
        const QVariant before = w->property(qobject_cast<QSpinBox *>(w) ? "value" : "currentIndex");
        // Read anew for each case, because the page stays where the last one scrolled it.
        const int scrolled = scroll->verticalScrollBar()->value();
        wheel(w);
        const QVariant after = w->property(qobject_cast<QSpinBox *>(w) ? "value" : "currentIndex");
        // The value must change exactly when the field has the focus; otherwise the same step has
        // to move the page.
        EXPECT_EQ(after != before, c.focused);
        if (!c.focused) {
            EXPECT_GT(scroll->verticalScrollBar()->value(), scrolled) << "the page scrolls";
        }
    }
}

TEST_F(Dialog, APriorityMarkThatMonitoredOverridesIsPointedOut) {
    // The core takes a talkgroup's priority from Monitored when it is there,
    // from Switchable otherwise.
    open();
    QLineEdit *switchable = field<QLineEdit>("switchable");
    QLineEdit *monitored = field<QLineEdit>("monitored");
    QLabel *clash = field<QLabel>("priorityClash");
    // The mark is the number of plus signs. "235+" in Switchable means 1, but a plain 235 in
    // Monitored means 0 and wins, so the clash is reported. Equal marks, a talkgroup missing from
    // Monitored, or a Monitored text that does not parse give no message. Several clashes are
    // listed one to a line.
    struct Case {
        const char *switchable, *monitored;
        const char *said; // empty: nothing to say
    } cases[] = {
        {"91, 235+, 244", "91, 235, 244", "TG 235 has priority 0 from Monitored, not 1"},
        {"91, 235+, 244", "91, 235+, 244", ""},
        {"91, 235+", "8", ""}, // only in Switchable: its mark counts
        {"91, 235", "235++", "TG 235 has priority 2 from Monitored, not 0"},
        {"91+, 235+", "91, 235",
         "TG 91 has priority 0 from Monitored, not 1\n"
         "TG 235 has priority 0 from Monitored, not 1"},
        {"91+", "91,,+", ""}, // Monitored not a list yet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.switchable) + " / " + c.monitored);
        switchable->setText(c.switchable);
        monitored->setText(c.monitored);
        // With nothing to report only the hidden state counts; whatever text the label still holds
        // is not checked.
        if (*c.said) {
            EXPECT_EQ(clash->text().toStdString(), c.said);
        }
        EXPECT_EQ(!clash->isHidden(), *c.said != 0);
    }
}
