// Matching a configured device name against a listed set of devices.
#include "audio/audio_device.h"
#include "base/text.h"
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>

namespace {

rlv_devinfo dev(const char *id, const char *name, int is_default = 0) {
    rlv_devinfo d;
    copy_text(d.id, sizeof d.id, id);
    copy_text(d.name, sizeof d.name, name);
    d.is_default = is_default;
    return d;
}

TEST(DeviceMatch, FourRulesInOrderThenTheDefaultWithAWarning) {
    const rlv_devinfo list[] = {
        dev("alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"),
        dev("hdmi", "USB Headset"), // an id that is another device's name
        dev("usb-headset", "hdmi", 1),
        dev("usb-2", "Second USB Interface"),
    };
    const int n = 4;
    struct Case {
        const char *wanted;
        int result;
        const char *id;   // of the record returned
        const char *name; // of the record returned
        bool warns;
    } cases[] = {
        {"", 0, "", "hdmi", false},
        {"Default", 0, "", "hdmi", false},
        {"DEFAULT", 0, "", "hdmi", false},
        // An exact id wins over a device whose name equals it.
        {"hdmi", 1, "hdmi", "USB Headset", false},
        {"usb headset", 1, "hdmi", "USB Headset", false},
        // Part of a name, ignoring case: the first such device.
        {"usb", 1, "hdmi", "USB Headset", false},
        {"interface", 1, "usb-2", "Second USB Interface", false},
        {"analog", 1, "alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo",
         false},
        // Ids match only exactly.
        {"USB-HEADSET", 0, "", "hdmi", true},
        {"Bluetooth", 0, "", "hdmi", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted);
        LogCapture log;
        rlv_devinfo out;
        EXPECT_EQ(audio_match_in_list(RLV_DIR_INPUT, list, n, c.wanted, &out), c.result);
        EXPECT_STREQ(out.id, c.id);
        EXPECT_STREQ(out.name, c.name);
        const std::string warning = std::string("no input device matches \"") + c.wanted +
                                    "\" — using the system default (hdmi)";
        EXPECT_EQ(log.count(warning), c.warns ? 1 : 0);
        EXPECT_EQ(log.count("no input device matches"), c.warns ? 1 : 0);
    }
}

TEST(DeviceMatch, WithoutADefaultFlagTheFirstDeviceIsTheDefault) {
    const rlv_devinfo list[] = {dev("a", "Alpha"), dev("b", "Beta")};
    LogCapture log;
    rlv_devinfo out;
    EXPECT_EQ(audio_match_in_list(RLV_DIR_OUTPUT, list, 2, "gamma", &out), 0);
    EXPECT_STREQ(out.name, "Alpha");
    EXPECT_TRUE(log.has("no output device matches \"gamma\" — using the system default (Alpha)"));
    EXPECT_EQ(audio_match_in_list(RLV_DIR_OUTPUT, list, 0, "Alpha", &out), 0);
    EXPECT_STREQ(out.name, "");
}

} // namespace
