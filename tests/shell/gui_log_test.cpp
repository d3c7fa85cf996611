/*
 * Checks how personal data is masked in log text and what becomes of logged lines. The second test
 * sends real log calls through the installed sink, then compares the in-memory snapshot with the
 * log file; both must hold masked text. Sink and buffer belong to the process, so they are cleared
 * before the test counts anything.
 */
#include "base/log.h"
#include "shell/gui_log.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Long decimals are cut, not rounded: 1234.567890 gives 1234.5678, while five places stay as they
// are.
TEST(GuiLogMask, PersonalDataIsMasked) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"mail john.doe@example.org now", "mail j***@example.org now"},
        {"a@b.c stays (no 2-letter tld)", "a@b.c stays (no 2-letter tld)"},
        {"x@mail.example.com, y_z@host.be", "x***@mail.example.com, y***@host.be"},
        {"lat 51.0543212 lon -3.7212345", "lat 51.0543 lon -3.7212"},
        {"51.05432 unchanged", "51.05432 unchanged"},
        {"1234.567890", "1234.5678"},
        {"no personal data", "no personal data"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gui_log_mask(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
}

TEST(GuiLogSink, BufferFileAndGeneration) {
    TempDir dir;
    const std::string path = dir.file("relvane.log");
    gui_log_clear();
    log_remove_sink();
    ASSERT_EQ(log_install_sink(gui_log_sink, nullptr), 1);
    EXPECT_EQ(log_install_sink(gui_log_sink, nullptr), 0) << "installed once only";
    ASSERT_EQ(log_open_file(path.c_str()), 0);
    log_set_threshold(LOG_INFO);
    const quint64 gen = gui_log_generation();
    for (int i = 1; i <= 2001; i++)
        log_info("line %d of ham@radio.net", i);
    // Below the threshold, so it must reach neither the generation count nor the file.
    log_debug("hidden");
    EXPECT_EQ(gui_log_generation(), gen + 2001);
    const QList<GuiLogEntry> all = gui_log_snapshot(5000);
    ASSERT_EQ(all.size(), 2000);
    EXPECT_TRUE(all.first().line.endsWith(QStringLiteral("[info] line 2 of h***@radio.net")));
    EXPECT_TRUE(all.last().line.endsWith(QStringLiteral("line 2001 of h***@radio.net")));
    EXPECT_EQ(gui_log_snapshot(500).size(), 500);

    log_remove_sink();
    log_info("after removal");
    const std::string file = TempDir::read(path);
    EXPECT_NE(file.find("[info] line 1 of h***@radio.net\n"), std::string::npos);
    EXPECT_EQ(file.find("ham@"), std::string::npos);
    EXPECT_EQ(file.find("hidden"), std::string::npos);
    EXPECT_EQ(file.find("after removal"), std::string::npos);
}

} // namespace
