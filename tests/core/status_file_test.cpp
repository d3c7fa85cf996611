// The status file: its line and its once-a-second cadence.
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test starts with a core that has written nothing yet and a clock at 1000000, so the first
// app_write_status is due at once. TearDown resets the clock, which would otherwise carry its
// value into the next test.
class StatusFile : public ::testing::Test {
  protected:
    void SetUp() override {
        config_defaults(&cfg);
        // The directories new and dir do not exist, so the first write also has to create them.
        snprintf(cfg.status_file, sizeof cfg.status_file, "%s/new/dir/status", dir.path().c_str());
        snprintf(cfg.callsign, sizeof cfg.callsign, "ON4ABC");
        snprintf(cfg.reflector, sizeof cfg.reflector, "reflector.example");
        clock_set_fake(1000000);
        core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
        snprintf(core->owner_kind, sizeof core->owner_kind, "gui-omarchy");
    }
    void TearDown() override {
        app_free(core);
        clock_set_fake(0);
    }
    std::string status() { return TempDir::read(cfg.status_file); }
    TempDir dir;
    rlv_config cfg;
    rlv_app *core = nullptr;
};

// Writes are expected at 1000000, 1001000 and, because tx changed, 1001010; the call at 1000999 is
// one millisecond early.
TEST_F(StatusFile, LineAndCadence) {
    app_write_status(core);
    const std::string first = status();
    EXPECT_EQ(first, "owner=gui-omarchy pid=" + std::to_string(getpid()) +
                         " conn=idle tx=0 tg=0 locked=0 call=ON4ABC reflector=reflector.example\n");

    // Unchanged within a second: the file is left alone.
    unlink(cfg.status_file);
    clock_advance(999);
    app_write_status(core);
    EXPECT_EQ(access(cfg.status_file, F_OK), -1);

    // A second after the last write it is rewritten even though nothing changed.
    clock_advance(1);
    app_write_status(core);
    EXPECT_EQ(status(), first);

    // A change shows at once.
    core->transmitting = 1;
    clock_advance(10);
    app_write_status(core);
    EXPECT_NE(status().find(" tx=1 "), std::string::npos);
}

TEST_F(StatusFile, EmptyPathWritesNothingAndLongLinesAreCut) {
    snprintf(cfg.reflector, sizeof cfg.reflector, "%s", std::string(250, 'r').c_str());
    app_write_status(core);
    // The text before the host is 74 characters plus the digits of the pid, so a full
    // 250-character host would take the line past 320. What reaches the file stops at 255.
    EXPECT_EQ(status().size(), 255u);
    char saved[512];
    // Copied because the path in cfg is emptied below but still needed for the last check.
    snprintf(saved, sizeof saved, "%s", cfg.status_file);
    unlink(saved);
    cfg.status_file[0] = '\0';
    clock_advance(5000);
    app_write_status(core);
    EXPECT_EQ(access(saved, F_OK), -1);
}

} // namespace
