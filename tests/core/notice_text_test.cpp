// The core's notices in English, as the log has always written them: one
// case for every code the core raises, with its values in place. The status
// file and the control FIFO's status line carry no notice: raising one
// leaves them as they were, byte for byte.
#include "base/config.h"
#include "core/app.h"
#include "core/ctl_fifo.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// Builds a notice from a code and only the values that code uses. Brace initialisation zeroes the
// members that are not named, so two notices made with the same arguments hold the same values.
// snprintf cuts a string that is too long for its field and still terminates it.
rlv_notice make(rlv_notice_code code, uint32_t tg = 0, uint32_t from = 0, const char *device = "",
                const char *path = "", const char *text = "") {
    rlv_notice n{code};
    n.tg = tg;
    n.from_tg = from;
    snprintf(n.device, sizeof n.device, "%s", device);
    snprintf(n.path, sizeof n.path, "%s", path);
    snprintf(n.text, sizeof n.text, "%s", text);
    return n;
}

// `size` is the limit handed to app_notice_text and must not exceed the 512 bytes of `text`. The
// buffer starts uninitialised, so the returned string relies on a terminator being written even
// when there is nothing to say.
std::string english(const rlv_notice &n, size_t size = 512) {
    char text[512];
    app_notice_text(&n, text, size);
    return text;
}

TEST(NoticeText, EveryCodeInEnglishWithItsValues) {
    // Well over the 120 characters the last case expects to be kept, so the device name has to be
    // shortened there.
    const std::string longName(200, 'x');
    struct Case {
        rlv_notice notice;
        std::string text;
    };
    const Case cases[] = {
        {make(RLV_NOTICE_REFLECTOR, 0, 0, "", "", "Talkgroup 9 is closed for maintenance"),
         "Talkgroup 9 is closed for maintenance"},
        {make(RLV_NOTICE_NO_SOUND_SERVER),
         "No sound: no sound server (PulseAudio or PipeWire) is running. Waiting for one to "
         "start."},
        {make(RLV_NOTICE_MIC_SILENT),
         "MIC SILENT - the input device produced only silence. Check that the right microphone "
         "is chosen and that it is not muted."},
        {make(RLV_NOTICE_SPEAKER_LOST, 0, 0, "USB-Headset"),
         "Speaker lost: USB-Headset — playing on the system default"},
        {make(RLV_NOTICE_SPEAKER_WAITING, 0, 0, "USB-Headset"),
         "Speaker lost: USB-Headset — waiting for it to return"},
        {make(RLV_NOTICE_MICROPHONE_LOST, 0, 0, "USB-Mic"),
         "Microphone lost: USB-Mic — recording from the system default"},
        {make(RLV_NOTICE_MICROPHONE_WAITING, 0, 0, "USB-Mic"),
         "Microphone lost: USB-Mic — waiting for it to return"},
        {make(RLV_NOTICE_KEY_READABLE, 0, 0, "", "/home/op/.config/relvane/pki/N0CAL.key"),
         "Your private key /home/op/.config/relvane/pki/N0CAL.key can be read by other users: "
         "run chmod 600 on it"},
        {make(RLV_NOTICE_QSY_FOLLOWED, 12399, 9), "QSY to TG 12399 (from TG 9)"},
        {make(RLV_NOTICE_QSY_OFFER_LOCKED, 12399, 9),
         "QSY to TG 12399 (from TG 9) — talkgroup locked, not moving"},
        {make(RLV_NOTICE_QSY_OFFER_ASK, 12399, 9),
         "QSY to TG 12399 (from TG 9) — not followed yet"},
        // A long device name is cut, not the end of the sentence.
        {make(RLV_NOTICE_SPEAKER_LOST, 0, 0, longName.c_str()),
         "Speaker lost: " + longName.substr(0, 120) + " — playing on the system default"},
    };
    // A set, because RLV_NOTICE_SPEAKER_LOST has two cases and should count once.
    std::set<int> covered;
    for (const Case &c : cases) {
        // Names the expected sentence in a failure, since all cases share the same checks.
        SCOPED_TRACE(c.text);
        covered.insert(c.notice.code);
        EXPECT_EQ(english(c.notice), c.text);
        // Nothing in the text speaks of another program's options or keys.
        EXPECT_EQ(c.text.find("--"), std::string::npos);
        EXPECT_EQ(c.text.find("dismisses"), std::string::npos);
    }
    // Walks the codes between the two end markers, so a code added there without a case above
    // fails here. This relies on the enumerators having no gaps.
    for (int code = RLV_NOTICE_NONE + 1; code < RLV_NOTICE_COUNT; ++code)
        EXPECT_TRUE(covered.count(code)) << "no case for notice code " << code;
    // RLV_NOTICE_NONE lies outside the loop's range and must give an empty string.
    EXPECT_EQ(english(make(RLV_NOTICE_NONE)), "");
    // Cut to the buffer, never past it.
    EXPECT_EQ(english(make(RLV_NOTICE_QSY_FOLLOWED, 12399, 9), 10), "QSY to TG");
}

TEST(NoticeText, SameNoticeIsCodeAndValues) {
    const rlv_notice a = make(RLV_NOTICE_QSY_OFFER_ASK, 12399, 9);
    EXPECT_TRUE(app_notice_same(&a, &a));
    // Each of these differs from `a` in one value only: the code, then from_tg (91 against 9),
    // then tg (12398 against 12399). A comparison that skipped one of them would fail.
    for (const rlv_notice &b :
         {make(RLV_NOTICE_QSY_OFFER_LOCKED, 12399, 9), make(RLV_NOTICE_QSY_OFFER_ASK, 12399, 91),
          make(RLV_NOTICE_QSY_OFFER_ASK, 12398, 9)})
        EXPECT_FALSE(app_notice_same(&a, &b));
    // Same code and talkgroups, so only the device name can tell these two apart.
    const rlv_notice lost = make(RLV_NOTICE_SPEAKER_LOST, 0, 0, "USB-Headset");
    const rlv_notice other = make(RLV_NOTICE_SPEAKER_LOST, 0, 0, "HDMI");
    EXPECT_FALSE(app_notice_same(&lost, &other));
}

TEST(NoticeText, StatusLinesCarryNoNotice) {
    TempDir dir;
    rlv_config cfg;
    // Defaults go in first so that the two fields set below keep their values.
    config_defaults(&cfg);
    snprintf(cfg.status_file, sizeof cfg.status_file, "%s/status", dir.path().c_str());
    snprintf(cfg.callsign, sizeof cfg.callsign, "ON4ABC");
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    char before[256], fifoBefore[512];
    // Both lines are taken right before the notice is raised, with no service pass in between, so
    // the notice is the only change the comparison can show.
    app_status_line(core, before, sizeof before);
    ctl_status_line(core, fifoBefore, sizeof fifoBefore);
    app_set_notice(core, make(RLV_NOTICE_QSY_FOLLOWED, 12399, 9));
    // Shows that the notice was really stored; otherwise the unchanged lines below would prove
    // nothing.
    EXPECT_EQ(core->notice.code, RLV_NOTICE_QSY_FOLLOWED);
    char after[256], fifoAfter[512];
    app_status_line(core, after, sizeof after);
    ctl_status_line(core, fifoAfter, sizeof fifoAfter);
    EXPECT_STREQ(after, before);
    EXPECT_STREQ(fifoAfter, fifoBefore);
    app_clear_notice(core);
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
    app_free(core);
}

} // namespace
