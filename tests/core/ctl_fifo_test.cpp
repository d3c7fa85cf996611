// Control FIFO: the command grammar, the default handlers, and the pipe
// itself (creation, partial and over-long lines, a file in the way).
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "core/ctl_fifo.h"
#include "tests/support/log_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Records handler calls as text in the order they arrive, so a test can compare a whole sequence
// of commands with one vector.
struct Calls {
    std::vector<std::string> list;
    void add(const std::string &s) { list.push_back(s); }
};

// The context pointer is the Calls object that use_fakes puts in ctl_ctx; the cast in each of
// these handlers depends on that. The value is 0 for off, 1 for on and 2 when the line gave no
// recognised word.
void f_ptt(void *c, int v) {
    static_cast<Calls *>(c)->add("ptt " + std::to_string(v));
}
// Kind 0 carries a number in tg; kinds 1 and 2 are next and previous, and come with tg 0.
void f_tg(void *c, int kind, uint32_t tg) {
    static_cast<Calls *>(c)->add("tg " + std::to_string(kind) + " " + std::to_string(tg));
}
// Coded like ptt: 0 off, 1 on, 2 for a bare command, which the default handler treats as a toggle.
void f_lock(void *c, int v) {
    static_cast<Calls *>(c)->add("lock " + std::to_string(v));
}
// One slot serves both commands: m is 1 for mute and 0 for unmute.
void f_mute(void *c, uint32_t tg, int m) {
    static_cast<Calls *>(c)->add("mute " + std::to_string(tg) + " " + std::to_string(m));
}
// The percentage arrives already limited to 0 to 200 by the line parser.
void f_volume(void *c, int pct) {
    static_cast<Calls *>(c)->add("volume " + std::to_string(pct));
}
void f_status(void *c) {
    static_cast<Calls *>(c)->add("status");
}
void f_quit(void *c) {
    static_cast<Calls *>(c)->add("quit");
}
void f_audio_check(void *c) {
    static_cast<Calls *>(c)->add("audio check");
}
// A bare replay passes an empty call, which is why its expected text ends in a space.
void f_replay(void *c, const char *call) {
    static_cast<Calls *>(c)->add(std::string("replay ") + call);
}
// The path arrives as typed: a leading ~ is not expanded, and spaces inside it are kept.
void f_save(void *c, const char *path) {
    static_cast<Calls *>(c)->add(std::string("save ") + path);
}
// A bare qsy arrives as 0.
void f_qsy(void *c, uint32_t tg) {
    static_cast<Calls *>(c)->add("qsy " + std::to_string(tg));
}

// Gives each test a new core with its default handlers, a clock that stands still until the test
// moves it, and a temporary directory for the pipe. Commands go in either through run, which skips
// the pipe, or through write_to followed by ctl_read or app_service.
class CtlFifo : public ::testing::Test {
  protected:
    rlv_config cfg{};
    // Owned by the fixture. A test that frees it has to put a new core here, since TearDown frees
    // whatever it finds.
    rlv_app *core = nullptr;
    Calls calls;
    std::string dir;

    void SetUp() override {
        // Set before the core is made, so its first readings already use this time; the flood test
        // compares deadlines with the same number.
        clock_set_fake(500000);
        config_defaults(&cfg);
        cfg.status_file[0] = '\0';
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/rlv-ctl-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override {
        // The core goes before the directory, because some tests leave its FIFO open.
        app_free(core);
        clock_set_fake(0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Replaces the handlers app_new installed. It applies to the current core only, so a core made
    // later starts with the defaults again.
    void use_fakes() {
        core->ctl_ctx = &calls;
        core->on_ptt = f_ptt;
        core->on_tg = f_tg;
        core->on_lock = f_lock;
        core->on_mute = f_mute;
        core->on_volume = f_volume;
        core->on_status = f_status;
        core->on_quit = f_quit;
        core->on_qsy = f_qsy;
        core->on_audio_check = f_audio_check;
        core->on_replay = f_replay;
        core->on_save = f_save;
    }
    void run(const std::string &line) {
        // ctl_line takes a non-const buffer, so it gets a copy rather than the string's own
        // storage.
        char buf[600];
        snprintf(buf, sizeof buf, "%s", line.c_str());
        ctl_line(core, buf);
    }
    // A writer as a script would be: open, write, close.
    void write_to(const std::string &path, const std::string &data) {
        // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO when nobody has it open for
        // reading, instead of blocking. Success therefore also shows that the core is holding the
        // read end.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
        // What was written stays in the pipe after this close as long as the reader keeps its end
        // open.
        close(fd);
    }
};

// Covers the grammar without the pipe. Command words ignore case and surrounding blanks. A number
// is read up to the first other character, so 91abc gives 91 and 55% gives 55, but 99999999999
// does not fit in 32 bits and is refused instead of wrapping. Volumes are limited instead: 250
// becomes 200 and -3 becomes 0. An unknown word after ptt counts as no word at all. Warnings quote
// the command and its argument with a space between, hence 'tg ' for a missing argument.
TEST_F(CtlFifo, LineTable) {
    use_fakes();
    const struct {
        const char *line;
        const char *call; // "" for none
        // Null means that the line must log no warning whatsoever.
        const char *warning;
    } rows[] = {
        {"PTT ON", "ptt 1", nullptr},
        {"Ptt off", "ptt 0", nullptr},
        {"ptt", "ptt 2", nullptr},
        {"ptt maybe", "ptt 2", nullptr},
        {"ptt yes", "ptt 1", nullptr},
        {"tg 91abc", "tg 0 91", nullptr},
        {"  tg\t  2600  ", "tg 0 2600", nullptr},
        {"TG NEXT", "tg 1 0", nullptr},
        {"tg Prev", "tg 2 0", nullptr},
        {"tg abc", "", "ctl: 'tg abc' is not a number"},
        {"tg", "", "ctl: 'tg ' is not a number"},
        {"tg 99999999999", "", "ctl: 'tg 99999999999' is not a number"},
        {"lock", "lock 2", nullptr},
        {"LOCK on", "lock 1", nullptr},
        {"lock false", "lock 0", nullptr},
        {"mute 91", "mute 91 1", nullptr},
        {"unmute 91", "mute 91 0", nullptr},
        {"mute 0", "mute 0 1", nullptr},
        {"Mute x", "", "ctl: 'Mute x' is not a number"},
        {"vol 250", "volume 200", nullptr},
        {"vol 199", "volume 199", nullptr},
        {"vol -3", "volume 0", nullptr},
        {"vol 0", "volume 0", nullptr},
        {"volume 55%", "volume 55", nullptr},
        {"volume loud", "", "ctl: 'volume loud' is not a number"},
        {"status please", "status", nullptr},
        {"quit", "quit", nullptr},
        {"qsy", "qsy 0", nullptr},
        {"QSY 12399", "qsy 12399", nullptr},
        {"qsy anywhere", "", "ctl: 'qsy anywhere' is not a number"},
        {"EXIT", "quit", nullptr},
        {"Audio CHECK", "audio check", nullptr},
        {"audio", "", "ctl: 'audio ' is not a command (audio check)"},
        {"audio louder", "", "ctl: 'audio louder' is not a command (audio check)"},
        {"replay", "replay ", nullptr},
        {"REPLAY  dl2xyz-m ", "replay dl2xyz-m", nullptr},
        {"save ~/overs", "save ~/overs", nullptr},
        {"save /tmp/a b.opus", "save /tmp/a b.opus", nullptr},
        {"save", "", "ctl: 'save' needs a path (a folder or a file)"},
        {"", "", nullptr},
        {"   ", "", nullptr},
        {"# ptt on", "", nullptr},
        {"bogus 1", "", "ctl: unknown command 'bogus'"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        calls.list.clear();
        // Made anew for each row, so a warning from an earlier line cannot satisfy or spoil this
        // one.
        LogCapture log;
        run(row.line);
        if (row.call[0]) {
            EXPECT_EQ(calls.list, std::vector<std::string>{row.call});
        } else {
            // A refused line must not reach a handler as well as being reported.
            EXPECT_TRUE(calls.list.empty());
        }
        if (row.warning) {
            EXPECT_TRUE(has_line(log, LOG_WARN, row.warning));
        } else {
            for (const auto &l : log.lines())
                EXPECT_NE(l.level, LOG_WARN) << l.text;
        }
    }
}

TEST_F(CtlFifo, DebugLineAndEmptySlots) {
    LogCapture log;
    // Runs with the default handlers, so TG 91 really is selected; the last check relies on that.
    run("tg   91 ");
    // The echo shows the line tidied up, with one space between the words and none at the end.
    EXPECT_TRUE(has_line(log, LOG_DEBUG, "ctl: tg 91"));
    // With every slot empty, commands do nothing and nothing breaks.
    core->on_ptt = nullptr;
    core->on_tg = nullptr;
    core->on_lock = nullptr;
    core->on_mute = nullptr;
    core->on_volume = nullptr;
    core->on_status = nullptr;
    core->on_quit = nullptr;
    core->on_qsy = nullptr;
    core->on_audio_check = nullptr;
    core->on_replay = nullptr;
    core->on_save = nullptr;
    for (const char *l : {"ptt on", "tg 5", "lock", "mute 5", "vol 5", "status", "quit", "qsy",
                          "audio check", "replay", "save /tmp"})
        run(l);
    // Had a command still taken effect, quit would have set this flag and "tg 5" would have moved
    // the selection away from 91.
    EXPECT_EQ(core->quit_requested, 0);
    EXPECT_EQ(core->tg.selected, 91u);
}

TEST_F(CtlFifo, DefaultHandlers) {
    cfg.switchable.count = config_parse_tg_list("9, 91, 2600", cfg.switchable.entries);
    // The core from SetUp was made before the list was filled in. The new one starts on the first
    // entry, 9.
    app_free(core);
    core = app_new(&cfg);
    ASSERT_EQ(core->tg.selected, 9u);
    LogCapture log;

    // Limited twice: the parser turns 250 into 200, and the default handler turns that into 100.
    run("vol 250");
    EXPECT_EQ(core->output_volume_pct, 100);
    EXPECT_TRUE(has_line(log, LOG_INFO, "volume 100%"));
    // Setting a volume also lifts the output mute, even when the new volume is 0.
    core->output_muted = 1;
    run("vol -3");
    EXPECT_EQ(core->output_volume_pct, 0);
    EXPECT_EQ(core->output_muted, 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "volume 0%"));

    log.clear();
    run("mute 0");
    EXPECT_EQ(core->tg.muted_count, 0);
    // TG 0 cannot be muted: the one line logged is the debug echo of the command.
    EXPECT_TRUE(log.lines().size() == 1 && log.lines()[0].level == LOG_DEBUG);
    run("mute 91");
    // Repeating a mute changes nothing and logs nothing, so both the count and the number of lines
    // stay at 1. Unmuting twice behaves the same way.
    run("mute 91");
    EXPECT_EQ(core->tg.muted_count, 1);
    EXPECT_EQ(count_line(log, "TG 91 muted"), 1);
    run("unmute 91");
    EXPECT_EQ(core->tg.muted_count, 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TG 91 unmuted"));
    run("unmute 91");
    EXPECT_EQ(count_line(log, "TG 91 unmuted"), 1);

    log.clear();
    run("tg 2600");
    EXPECT_EQ(core->tg.selected, 2600u);
    EXPECT_EQ(count_line(log, "TG 2600"), 2) << "the selection's line and the command's";
    // The list is 9, 91, 2600, so next from the last entry wraps to the first, and prev from there
    // wraps back to 2600.
    run("tg next");
    EXPECT_EQ(core->tg.selected, 9u);
    run("tg prev");
    EXPECT_EQ(core->tg.selected, 2600u);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TG 2600"));

    run("lock");
    EXPECT_EQ(core->tg.locked, 1);
    run("lock");
    EXPECT_EQ(core->tg.locked, 0);
    run("lock on");
    EXPECT_EQ(core->tg.locked, 1);

    log.clear();
    // The line reports what the commands above left behind: TG 2600 selected and locked. It is
    // compared in full, so any change to its wording has to be made here too.
    run("status");
    EXPECT_TRUE(has_line(log, LOG_INFO,
                         "status: idle, TG 2600 LOCKED, idle, rx 0 pkt, lost 0.0%, buffered 0 ms, "
                         "reception good (lost 0.0% now, 0 late, 0 reordered, 0 twice, 0 "
                         "rebuilt, 0 concealed, jitter 0 ms, delay 0 ms)"));

    run("quit");
    EXPECT_EQ(core->quit_requested, 1);
}

TEST_F(CtlFifo, CreatesFifoAndRunsCommandsInOnePass) {
    use_fakes();
    // Neither state nor sub exists; ctl_open creates both levels.
    const std::string path = dir + "/state/sub/ctl";
    LogCapture log;
    ASSERT_EQ(ctl_open(core, path.c_str()), 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "external control: " + path));
    struct stat sb = {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISFIFO(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // Marks the node as made by this process, which is what entitles ctl_close to remove it.
    EXPECT_EQ(core->ctl_created, 1);

    // The core watches it.
    struct pollfd fds[8];
    int n = app_wanted_fds(core, fds, 8);
    ASSERT_GE(n, 1);
    // The FIFO is expected as the last of the n descriptors, so adding another one after it in
    // app_wanted_fds would break this check.
    EXPECT_EQ(fds[n - 1].fd, core->ctl_fd);
    EXPECT_EQ(fds[n - 1].events, POLLIN);

    write_to(path, "ptt on\ntg 91\nvol 40\nptt off\n");
    ctl_read(core);
    EXPECT_EQ(calls.list, (std::vector<std::string>{"ptt 1", "tg 0 91", "volume 40", "ptt 0"}));

    // A line without its newline waits for it, also across writers.
    calls.list.clear();
    // "lock o" waits in the core's buffer until "n" and a newline arrive from a second writer, and
    // the two run as "lock on". The "stat" behind that newline waits in turn for "us".
    write_to(path, "lock o");
    ctl_read(core);
    EXPECT_TRUE(calls.list.empty());
    write_to(path, "n\nstat");
    ctl_read(core);
    EXPECT_EQ(calls.list, std::vector<std::string>{"lock 1"});
    write_to(path, "us\n");
    app_service(core); // the pass reads the FIFO first
    EXPECT_EQ(calls.list, (std::vector<std::string>{"lock 1", "status"}));

    // Closing also resets the descriptor and the path, so the core no longer refers to the removed
    // node.
    ctl_close(core);
    EXPECT_EQ(core->ctl_fd, -1);
    EXPECT_STREQ(core->ctl_path, "");
    EXPECT_NE(stat(path.c_str(), &sb), 0) << "the node this process made is removed";
}

TEST_F(CtlFifo, FloodIsServedInBoundedSlices) {
    // 4000 commands at once: each pass runs a bounded slice, the rest waits
    // (in the pipe and the buffer) and the core asks for the next pass at
    // once; in the end every command has run, in order.
    use_fakes();
    const std::string path = dir + "/ctl";
    ASSERT_EQ(ctl_open(core, path.c_str()), 0);
    std::string flood;
    for (int i = 0; i < 2000; i++)
        flood += "ptt on\nptt off\n";
    // The 2000 pairs of 7 and 8 bytes make 30000 bytes, which fit into a default Linux pipe of 64
    // KiB, so a single write takes them all.
    write_to(path, flood);
    int passes = 0;
    size_t seen = 0;
    // The limit of 1000 passes ends the test with a failure instead of looping forever if commands
    // stop draining.
    do {
        ctl_read(core);
        passes++;
        // The number of commands run by this pass alone.
        const size_t slice = calls.list.size() - seen;
        seen = calls.list.size();
        EXPECT_LE(slice, (size_t)RLV_CTL_COMMANDS_PER_PASS) << "pass " << passes;
        if (ctl_pending(core)) {
            // A deadline equal to the present fake time means no sleep. Commands already moved
            // into the core's buffer would not wake a poll on the pipe, so the deadline has to
            // cover them.
            EXPECT_EQ(app_next_deadline(core, 500000), 500000);
        }
    } while (ctl_pending(core) && passes < 1000);
    ASSERT_EQ(calls.list.size(), 4000u);
    // With at most RLV_CTL_COMMANDS_PER_PASS commands in a pass, 4000 of them cannot be done in
    // fewer passes than this.
    EXPECT_GE(passes, 4000 / RLV_CTL_COMMANDS_PER_PASS);
    for (size_t i = 0; i < calls.list.size(); i++)
        ASSERT_EQ(calls.list[i], i % 2 ? "ptt 0" : "ptt 1") << i;
    EXPECT_GT(app_next_deadline(core, 500000), 500000) << "nothing waits any more";
}

TEST_F(CtlFifo, OverLongLineIsDiscarded) {
    use_fakes();
    const std::string path = dir + "/ctl";
    ASSERT_EQ(ctl_open(core, path.c_str()), 0);
    LogCapture log;
    // 510 bytes without a newline still wait.
    write_to(path, std::string(510, 'x'));
    ctl_read(core);
    EXPECT_EQ(count_line(log, "ctl: over-long command discarded"), 0);
    // The newline completes the 510-byte line, which then runs like any other and is reported as
    // unknown with its whole name.
    write_to(path, "\n");
    ctl_read(core);
    EXPECT_TRUE(has_line(log, LOG_WARN, "ctl: unknown command '" + std::string(510, 'x') + "'"));

    // An over-long line is dropped up to its newline, however long its tail:
    // a command hidden at its end is never run.
    const size_t tails[] = {6, 600, 5000};
    for (size_t tail : tails) {
        log.clear();
        calls.list.clear();
        write_to(path, std::string(511, 'a') + std::string(tail - 6, 'b') + "ptt on\n");
        ctl_read(core);
        EXPECT_EQ(count_line(log, "ctl: over-long command discarded"), 1) << tail;
        // The newline ended the discarding, so the next line has to run normally.
        write_to(path, "quit\n");
        ctl_read(core);
        EXPECT_EQ(calls.list, std::vector<std::string>{"quit"}) << tail;
    }
}

TEST_F(CtlFifo, LineWithANulByteIsRefusedWhole) {
    use_fakes();
    const std::string path = dir + "/ctl";
    ASSERT_EQ(ctl_open(core, path.c_str()), 0);
    using namespace std::string_literals;
    // The s suffix keeps the bytes behind each NUL; a plain literal converted to std::string would
    // end at the first one. Code using C string functions would likewise stop there and take the
    // first line for a bare qsy.
    const std::string lines[] = {
        "qsy\0 this should not be a command"s,
        "ptt on\0"s,
        "\0ptt on"s,
        "tg 91\0 2"s,
        "quit\0\0\0"s,
    };
    for (const std::string &line : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        LogCapture log;
        calls.list.clear();
        // The good line behind the refused one shows that the refusal ends at the newline.
        write_to(path, line + "\nlock off\n");
        ctl_read(core);
        EXPECT_EQ(calls.list, std::vector<std::string>{"lock 0"}) << "only the clean line runs";
        EXPECT_EQ(count_line(log, "ctl: command line with a NUL byte ignored"), 1);
    }
}

TEST_F(CtlFifo, LinkAtThePathIsNotFollowed) {
    const std::string real = dir + "/real";
    // The link leads to a real FIFO, so a check that followed it would find nothing wrong; the
    // refusal has to come from the link itself.
    ASSERT_EQ(mkfifo(real.c_str(), 0600), 0);
    const std::string path = dir + "/ctl";
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    LogCapture log;
    EXPECT_EQ(ctl_open(core, path.c_str()), -1);
    EXPECT_TRUE(has_line(log, LOG_WARN,
                         "ctl: " + path + " exists and is not a FIFO — external control disabled"));
    // Closing after a failed open must not remove what sits at the path.
    ctl_close(core);
    struct stat sb = {};
    // lstat looks at the link itself, where stat would describe the FIFO behind it.
    EXPECT_EQ(lstat(path.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
}

TEST_F(CtlFifo, RegularFileInTheWayIsLeftAlone) {
    const std::string path = dir + "/ctl";
    {
        // The block closes the stream, so the text is on disk before ctl_open looks at the path.
        std::ofstream f(path);
        f << "keep me\n";
    }
    LogCapture log;
    EXPECT_EQ(ctl_open(core, path.c_str()), -1);
    EXPECT_TRUE(has_line(log, LOG_WARN,
                         "ctl: " + path + " exists and is not a FIFO — external control disabled"));
    EXPECT_EQ(core->ctl_fd, -1);
    EXPECT_STREQ(core->ctl_path, "");
    ctl_close(core);
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "keep me\n");
}

TEST_F(CtlFifo, ExistingFifoIsUsedAndKept) {
    const std::string path = dir + "/ctl";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(ctl_open(core, path.c_str()), 0);
    EXPECT_EQ(core->ctl_created, 0);
    // No fakes here: the default quit handler sets the flag checked below.
    write_to(path, "quit\n");
    ctl_read(core);
    EXPECT_EQ(core->quit_requested, 1);
    // Freed directly, without ctl_close, to show that this way out leaves the node alone too.
    app_free(core);
    // Keeps TearDown from freeing the same core twice should an assertion end the test early; the
    // last line gives it a new one to free.
    core = nullptr;
    struct stat sb = {};
    EXPECT_EQ(stat(path.c_str(), &sb), 0) << "a node this process did not make stays";
    core = app_new(&cfg);
}

TEST_F(CtlFifo, ForeignFifoIsRefusedAndKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the pipe to another user";
    const std::string path = dir + "/ctl";
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    // Root could open this pipe whatever its mode, so the refusal has to come from the check of
    // its owner.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    LogCapture log;
    EXPECT_EQ(ctl_open(core, path.c_str()), -1);
    EXPECT_TRUE(has_line(log, LOG_WARN,
                         "ctl: " + path + " belongs to another user — external control disabled"));
    EXPECT_EQ(core->ctl_fd, -1);
    ctl_close(core);
    struct stat sb = {};
    EXPECT_EQ(stat(path.c_str(), &sb), 0) << "not ours to remove";
}

// The FIFO made at start-up is replaced while running: what sits at the
// path then is left alone and reported, and at exit only our own node is
// removed. A FIFO that was simply removed is made again.
TEST_F(CtlFifo, ReplacedWhileRunning) {
    use_fakes();
    const std::string path = dir + "/ctl", other = dir + "/other";
    { std::ofstream f(other); }
    const struct {
        const char *name;
        // Puts the replacement at path once the FIFO there has been unlinked; other is an existing
        // file for the link to point at.
        void (*put)(const std::string &path, const std::string &other);
        bool regular; // what stays is a regular file with its content
    } rows[] = {
        {"a regular file",
         [](const std::string &p, const std::string &) { std::ofstream(p) << "user's notes\n"; },
         true},
        {"the user's own FIFO",
         [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         false},
        {"a symbolic link",
         [](const std::string &p, const std::string &o) {
             ASSERT_EQ(symlink(o.c_str(), p.c_str()), 0);
         },
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(ctl_open(core, path.c_str()), 0);
        ASSERT_EQ(core->ctl_created, 1);
        ASSERT_EQ(unlink(path.c_str()), 0);
        row.put(path, other);
        // Taken with lstat, so in the link's row it describes the link and not the file behind it.
        struct stat before = {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        LogCapture log;
        // The path is looked at again only once this interval has passed, so the fake clock has to
        // move before the pass can notice the change.
        clock_advance(RLV_CTL_WATCH_MS);
        app_service(core);
        EXPECT_EQ(count_line(log, "ctl: " + path +
                                      " was replaced by something else — left alone, commands "
                                      "are not taken until it is gone"),
                  1)
            << log.text();
        EXPECT_EQ(core->ctl_fd, -1);
        // A second interval with the same thing still in place must not add another report.
        clock_advance(RLV_CTL_WATCH_MS);
        app_service(core);
        EXPECT_EQ(count_line(log, "ctl: " + path +
                                      " was replaced by something else — left alone, commands "
                                      "are not taken until it is gone"),
                  1)
            << "reported once";
        // ctl_created was 1 for this path, yet the node there now is a different one. In the FIFO
        // row it even has the same type and mode, so neither of those could tell them apart.
        ctl_close(core);
        struct stat after = {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0) << "what sits there now is not ours to remove";
        // The same inode and mode show that the node was neither changed nor removed and made
        // again.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (row.regular) {
            std::ifstream f(path);
            std::string text((std::istreambuf_iterator<char>(f)), {});
            EXPECT_EQ(text, "user's notes\n");
        }
        // Clears the path, so that ctl_open in the next round makes its own node again.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }

    // Removed: made again, and commands work on the new one.
    ASSERT_EQ(ctl_open(core, path.c_str()), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    LogCapture log;
    clock_advance(RLV_CTL_WATCH_MS);
    app_service(core);
    EXPECT_TRUE(has_line(log, LOG_WARN, "ctl: " + path + " was removed — making it again"))
        << log.text();
    struct stat sb = {};
    ASSERT_EQ(lstat(path.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISFIFO(sb.st_mode));
    calls.list.clear();
    write_to(path, "lock on\n");
    // One pass is enough, with no further clock movement: the new FIFO is already open and being
    // read.
    app_service(core);
    EXPECT_EQ(calls.list, std::vector<std::string>{"lock 1"});
    ctl_close(core);
    EXPECT_NE(lstat(path.c_str(), &sb), 0) << "the one we made is ours to remove";
}

TEST_F(CtlFifo, CannotCreate) {
    // A regular file used as a directory gives ENOTDIR for any user, while a permission error
    // would not occur for root.
    const std::string blocker = dir + "/file";
    { std::ofstream f(blocker); }
    const std::string path = blocker + "/ctl";
    LogCapture log;
    EXPECT_EQ(ctl_open(core, path.c_str()), -1);
    EXPECT_TRUE(
        has_line(log, LOG_WARN,
                 "ctl: cannot create " + path + ": Not a directory — external control disabled"));
    EXPECT_STREQ(core->ctl_path, "");
    EXPECT_EQ(ctl_open(core, ""), -1);
    EXPECT_EQ(core->ctl_fd, -1);
}

} // namespace
