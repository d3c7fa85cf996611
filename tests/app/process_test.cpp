// Drives the real relvane binary as a user or a script would.
#include "base/version.h"
#include "tests/audio/sound_server.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts the built program as a child process in a throwaway home and checks what it leaves
// behind: exit codes, error text, and the status, log and lock files. A test may change env()
// until start() copies it into the process; run(), terminate() or wait() then ends the child and
// collects its output, so err() says nothing about a program still running. Tests that act on a
// live program first wait for its status file, the sign that it is up. Objects built on the same
// TempDir share configuration and state, which the repeated-run and second-instance tests rely on.
class Relvane {
  public:
    // env_ starts out empty, so the child sees just the variables set here and nothing of the
    // developer's own session or settings.
    explicit Relvane(const TempDir &dir) {
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.insert(QStringLiteral("HOME"), QString::fromStdString(dir.path()));
        env_.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(dir.file("state")));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(dir.file("config")));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(dir.path()));
        // Sound on a private server of its own.
        env_.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(sound_.address()));
        // Has to be copied by hand, as nothing is inherited through env_.
        env_.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(qgetenv("PATH")));
        proc_.setWorkingDirectory(QString::fromStdString(dir.path()));
    }
    QProcessEnvironment &env() { return env_; }
    // A failed ASSERT returns from start() alone, not from the test that called it, so callers
    // still run their next line.
    void start(const QStringList &args) {
        proc_.setProcessEnvironment(env_);
        proc_.start(QStringLiteral(RELVANE_BIN), args);
        ASSERT_TRUE(proc_.waitForStarted(5000));
    }
    // Runs to the end; returns the exit code.
    int run(const QStringList &args, int timeout_ms = 15000) {
        start(args);
        if (!proc_.waitForFinished(timeout_ms)) {
            proc_.kill();
            proc_.waitForFinished(2000);
            // -1 cannot be mistaken for an exit status, which is 0 to 255. Output is not collected
            // on this path, so err() lacks what the killed program wrote.
            return -1;
        }
        collect();
        return proc_.exitCode();
    }
    // Call this only while the program runs: processId() is 0 once it has ended, and kill() with
    // pid 0 signals the caller's whole process group.
    int terminate() {
        ::kill((pid_t)proc_.processId(), SIGTERM);
        if (!proc_.waitForFinished(10000)) {
            proc_.kill();
            proc_.waitForFinished(2000);
            return -1;
        }
        collect();
        return proc_.exitCode();
    }
    // Waits for the end without a signal of its own; the exit code, or -1.
    int wait(int timeout_ms = 15000) {
        if (!proc_.waitForFinished(timeout_ms)) {
            proc_.kill();
            proc_.waitForFinished(2000);
            return -1;
        }
        collect();
        return proc_.exitCode();
    }
    // Tells a normal exit from death by a signal; the exit code means something only after a
    // normal exit.
    QProcess::ExitStatus exitStatus() const { return proc_.exitStatus(); }
    qint64 pid() const { return proc_.processId(); }
    QString out() const { return out_; }
    QString err() const { return err_; }

  private:
    // Called after the process has finished, so the pipes hold everything it wrote. Reading drains
    // them, hence the appending.
    void collect() {
        out_ += QString::fromLocal8Bit(proc_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(proc_.readAllStandardError());
    }
    // Declared before proc_ and so destroyed after it: QProcess's destructor kills a child that is
    // still running, and the sound server goes away only then.
    SoundServer sound_;
    QProcess proc_;
    QProcessEnvironment env_;
    QString out_, err_;
};

// Polls every 20 ms. True means the file exists, not that its contents are complete.
bool wait_for_file(const QString &path, int timeout_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (QFile::exists(path)) return true;
        QThread::msleep(20);
    }
    return false;
}

// A file that cannot be opened reads as empty, so polling loops may call this before the file is
// there.
QString read_file(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

TEST(Process, VersionAndHelp) {
    TempDir dir;
    Relvane v(dir);
    EXPECT_EQ(v.run({QStringLiteral("--version")}), 0);
    EXPECT_TRUE(v.out().contains(QStringLiteral("Relvane " RLV_VERSION))) << v.out().toStdString();
    // A fresh object for each option, since out() would otherwise still hold the text of the run
    // before.
    Relvane h(dir);
    EXPECT_EQ(h.run({QStringLiteral("--help")}), 0);
    for (const char *text : {"SvxLink reflector client for Omarchy", "-c, --config <file>",
                             "Configuration file to use.", "A relvane:// URL to act on."})
        EXPECT_TRUE(h.out().contains(QString::fromUtf8(text))) << text;
    Relvane bad(dir);
    EXPECT_NE(bad.run({QStringLiteral("--no-such-option")}), 0);
}

TEST(Process, MissingConfigRunsOnDefaultsAndSigtermShutsDownInOrder) {
    TempDir dir;
    const QString state = QString::fromStdString(dir.file("state/relvane"));
    const QString missing = QString::fromStdString(dir.file("nope.conf"));
    Relvane r(dir);
    r.start({QStringLiteral("--config"), missing});
    // Without this wait the SIGTERM below could land in the middle of start-up.
    ASSERT_TRUE(wait_for_file(state + QStringLiteral("/status")));
    const QString status = read_file(state + QStringLiteral("/status"));
    // The pid is the child's own, as no shell stands between: process 4321 must write
    // "owner=gui-omarchy pid=4321 conn=". It has to be read before terminate().
    EXPECT_TRUE(status.startsWith(QStringLiteral("owner=gui-omarchy pid=%1 conn=").arg(r.pid())))
        << status.toStdString();
    // Exit code 0 shows the signal was handled. This call also fills err(), so the checks on it
    // must come after.
    EXPECT_EQ(r.terminate(), 0);
    EXPECT_TRUE(r.err().contains(
        QStringLiteral("config: cannot open %1: No such file or directory").arg(missing)));
    EXPECT_TRUE(r.err().contains(
        QStringLiteral("no configuration at %1 — run 'relvane --enroll' first").arg(missing)));
    EXPECT_TRUE(r.err().contains(QStringLiteral("Relvane-Omarchy " RLV_VERSION " starting (Qt ")));
    EXPECT_TRUE(r.err().contains(QStringLiteral("caught signal 15, shutting down")));
    EXPECT_FALSE(QFile::exists(state + QStringLiteral("/status")))
        << "status file removed at shutdown";
    // The log file holds the same lines.
    EXPECT_TRUE(read_file(state + QStringLiteral("/relvane.log"))
                    .contains(QStringLiteral("caught signal 15")));
}

// Without a sound server the program starts, runs silent and says why; a
// server that starts later is used, and the program ends as usual.
TEST(Process, WithoutASoundServerRunsSilentUntilOneStarts) {
    TempDir dir;
    const std::string pulse = dir.file("pulse");
    mkdir(pulse.c_str(), 0700);
    const QString state = QString::fromStdString(dir.file("state/relvane"));
    const QString log = state + QStringLiteral("/relvane.log");
    Relvane r(dir);
    // Replaces the address set by the constructor. Nothing listens here until start_pulseaudio()
    // is given the same directory further down.
    r.env().insert(QStringLiteral("PULSE_SERVER"),
                   QString::fromStdString("unix:" + pulse + "/pulse/native"));
    r.start({QStringLiteral("--config"), QString::fromStdString(dir.file("nope.conf"))});
    ASSERT_TRUE(wait_for_file(state + QStringLiteral("/status")));
    // Reads the log file because err() stays empty while the program runs. The last read decides,
    // so a line arriving right at the 10 s limit still counts.
    const auto logged = [&](const char *text) {
        QElapsedTimer t;
        t.start();
        while (!read_file(log).contains(QString::fromUtf8(text)) && t.elapsed() < 10000)
            QThread::msleep(50);
        return read_file(log).contains(QString::fromUtf8(text));
    };
    EXPECT_TRUE(logged("no sound server — running without sound until one starts"));
    QThread::msleep(1500); // a try or two to find one
    const pid_t server =
        start_pulseaudio(pulse, {"module-null-sink sink_name=rlvtest "
                                 "sink_properties=device.description=Relvane-Test-Sink"});
    ASSERT_GT(server, 0) << "the private PulseAudio did not come up";
    EXPECT_TRUE(logged("audio out: Relvane-Test-Sink (PulseAudio")) << read_file(log).toStdString();
    // The program ends before its sound server does, so this shutdown happens with sound in use.
    EXPECT_EQ(r.terminate(), 0);
    stop_process(server);
    EXPECT_TRUE(r.err().contains(QStringLiteral("caught signal 15, shutting down")));
}

// The per-user settings file is written through a link only onto a regular
// file; a link to a FIFO or a directory is left as it was, and the program
// starts and ends as usual. Nothing is written when nothing changed.
TEST(Process, SettingsAreWrittenOnlyOntoARegularFile) {
    // The target names the file inside the temporary directory and also selects what is created
    // there. A null refusal marks the row where writing is expected.
    const struct {
        const char *name;
        const char *target; // what the settings file links to
        const char *refusal;
    } rows[] = {
        {"FIFO", "fifo", "it links to a FIFO"},
        {"directory", "dir", "it links to a directory"},
        {"regular file", "file", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string target = dir.file(row.target);
        if (std::string(row.target) == "fifo") {
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        }
        if (std::string(row.target) == "dir") {
            ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        }
        if (std::string(row.target) == "file") {
            // Left empty, so whatever is found in it later was written by the program.
            QFile f(QString::fromStdString(target));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // mkdir() creates one level at a time, so the parent comes first.
        ASSERT_EQ(mkdir(dir.file("config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("config/Relvane").c_str(), 0700), 0);
        const std::string conf = dir.file("config/Relvane/Relvane.conf");
        ASSERT_EQ(symlink(target.c_str(), conf.c_str()), 0);
        const QString state = QString::fromStdString(dir.file("state/relvane"));
        struct stat first = {};
        // The offscreen window settles its geometry on the second run; the
        // third changes nothing.
        for (int run = 0; run < 3; run++) {
            // A new process on the same directory, so each run finds the settings the previous one
            // left.
            Relvane r(dir);
            r.start({QStringLiteral("--config"), QString::fromStdString(dir.file("nope.conf"))});
            // A normal shutdown removes the status file, so its presence here belongs to this run
            // and not the last.
            ASSERT_TRUE(wait_for_file(state + QStringLiteral("/status"))) << r.err().toStdString();
            EXPECT_EQ(r.terminate(), 0) << r.err().toStdString();
            struct stat link = {}, now = {};
            // lstat() looks at the link itself, while stat() below follows it to the target.
            // Neither opens the FIFO, which could block.
            ASSERT_EQ(lstat(conf.c_str(), &link), 0);
            EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
            ASSERT_EQ(stat(target.c_str(), &now), 0);
            const QString refused =
                QStringLiteral("settings: %1 is left alone (%2) — settings are kept for this "
                               "run only")
                    .arg(QString::fromStdString(conf),
                         QString::fromUtf8(row.refusal ? row.refusal : ""));
            if (row.refusal) {
                EXPECT_TRUE(r.err().contains(refused)) << r.err().toStdString();
                EXPECT_EQ(S_ISFIFO(now.st_mode), std::string(row.target) == "fifo");
                EXPECT_EQ(S_ISDIR(now.st_mode), std::string(row.target) == "dir");
                // Hidden entries are listed too, so a dot-named temporary file left in the
                // directory would also fail the check.
                if (S_ISDIR(now.st_mode)) {
                    EXPECT_EQ(QDir(QString::fromStdString(target))
                                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                                  .size(),
                              0);
                }
                // One run settles a refusal. This leaves the loop over runs, and the next row
                // follows.
                break;
            }
            EXPECT_FALSE(r.err().contains(QStringLiteral("settings: "))) << r.err().toStdString();
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_TRUE(
                read_file(QString::fromStdString(target)).contains(QStringLiteral("geometry")));
            // The second run is the baseline, because the first may still store a geometry that
            // changes.
            if (run == 1) {
                first = now;
            } else if (run == 2) {
                // A new inode would reveal a file replaced by renaming, a new modification time
                // one rewritten in place.
                EXPECT_EQ(now.st_ino, first.st_ino) << "nothing changed, nothing written";
                EXPECT_EQ(now.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
                EXPECT_EQ(now.st_mtim.tv_sec, first.st_mtim.tv_sec);
            }
        }
    }
}

// The display goes away while the session ends (logout: the X server and
// SIGTERM at once): the program ends in order every time, never by a
// signal, and leaves the status file and the run lock as a normal quit does.
TEST(Process, LosingTheDisplayWithSigtermEndsInOrder) {
    std::string xvfb;
    if (!find_program("Xvfb", &xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    // Six rounds pair both orders with all three delays: 0, 2 and 4 kill the display first after
    // 0, 200 and 100 ms; 1, 3 and 5 send the signal first after 100, 0 and 200 ms.
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        TempDir dir;
        // The display number is the server's own choice (-displayfd), written
        // into a file once it listens.
        const std::string numberFile = dir.file("display");
        const pid_t x = fork();
        ASSERT_GE(x, 0);
        if (x == 0) {
            // Opened without O_CLOEXEC so that the descriptor survives execl(); its number is
            // handed over as the -displayfd argument.
            const int out = open(numberFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int log = open(dir.file("xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) dup2(log, 2);
            const std::string fd = std::to_string(out);
            execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp", (char *)nullptr);
            // Reached only if execl() fails. _exit() keeps the forked copy from going on with the
            // tests or running the parent's exit handlers.
            _exit(127);
        }
        QString number;
        // Waits up to 10 s (400 times 25 ms). The newline marks the number as complete; without
        // it, the "1" of "12" could be taken for the display.
        for (int i = 0; i < 400 && !number.endsWith(QLatin1Char('\n')); i++) {
            QThread::msleep(25);
            number = read_file(QString::fromStdString(numberFile));
        }
        ASSERT_TRUE(number.endsWith(QLatin1Char('\n')))
            << "Xvfb did not start: "
            << read_file(QString::fromStdString(dir.file("xvfb.log"))).toStdString();
        const QString display = QStringLiteral(":") + number.trimmed();
        const QString state = QString::fromStdString(dir.file("state/relvane"));
        Relvane r(dir);
        // Overrides the offscreen platform from the constructor, as the program needs a real X
        // connection to lose.
        r.env().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        r.env().insert(QStringLiteral("DISPLAY"), display);
        r.start({QStringLiteral("--config"), QString::fromStdString(dir.file("nope.conf"))});
        // On failure the message calls wait(1000) before err(), so the errors of a program that
        // already ended are collected and shown.
        ASSERT_TRUE(wait_for_file(state + QStringLiteral("/status"), 30000))
            << display.toStdString() << " " << r.wait(1000) << r.err().toStdString()
            << read_file(QString::fromStdString(dir.file("xvfb.log"))).toStdString();
        QThread::msleep(100 * (round % 3));
        // The display first or the signal first: both orders happen at logout.
        if (round % 2) ::kill((pid_t)r.pid(), SIGTERM);
        ::kill(x, SIGKILL);
        if (!(round % 2)) ::kill((pid_t)r.pid(), SIGTERM);
        // Reaps the killed server so that no zombie is left for the next round.
        waitpid(x, nullptr, 0);
        // wait() and not terminate(), since the signal has already been sent.
        const int code = r.wait();
        EXPECT_EQ(r.exitStatus(), QProcess::NormalExit)
            << "ended by a signal: " << r.err().toStdString();
        // Which of the two events the program notices first is not fixed, so either code counts as
        // an orderly end.
        EXPECT_TRUE(code == 0 || code == 1) << code << r.err().toStdString();
        EXPECT_FALSE(QFile::exists(state + QStringLiteral("/status"))) << "status file removed";
        // The run lock is free: the next start may take it.
        const int lock = open((state + QStringLiteral("/relvane.lock")).toLocal8Bit().constData(),
                              O_RDWR | O_CLOEXEC);
        // A lock file that does not exist counts as free. LOCK_NB makes a held lock fail at once
        // where the test would otherwise hang.
        if (lock >= 0) {
            EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "run lock still held";
            close(lock);
        }
    }
}

TEST(Process, EmptyRelvaneConfFallsBackToTheUserFile) {
    TempDir dir;
    mkdir(dir.file("config").c_str(), 0755);
    mkdir(dir.file("config/relvane").c_str(), 0755);
    // The call sign is in lower case on purpose: the status file must show it as ON4TST.
    dir.write("config/relvane/relvane.conf", "callsign = on4tst\nreflector = 127.0.0.1\n");
    Relvane r(dir);
    // A null QString still sets the variable, to an empty value, which is different from leaving
    // it out.
    r.env().insert(QStringLiteral("RELVANE_CONF"), QString());
    r.start({});
    const QString status = QString::fromStdString(dir.file("state/relvane/status"));
    ASSERT_TRUE(wait_for_file(status));
    EXPECT_TRUE(read_file(status).contains(QStringLiteral("call=ON4TST reflector=127.0.0.1")));
    EXPECT_EQ(r.terminate(), 0);
    EXPECT_FALSE(r.err().contains(QStringLiteral("cannot open")));
}

TEST(Process, SecondInstanceIsRefused) {
    TempDir dir;
    const QString status = QString::fromStdString(dir.file("state/relvane/status"));
    Relvane first(dir);
    first.start({});
    // The first instance must be up before the second starts, or either of them could win.
    ASSERT_TRUE(wait_for_file(status));
    Relvane second(dir);
    EXPECT_EQ(second.run({}), 1);
    EXPECT_TRUE(second.err().contains(
        QStringLiteral(
            "the reflector connection is already held by another Relvane window (process %1)")
            .arg(first.pid())))
        << second.err().toStdString();
    // The space after the number matters: without it, pid 123 would also match 1234.
    EXPECT_TRUE(read_file(status).contains(QStringLiteral("pid=%1 ").arg(first.pid())))
        << "the second instance leaves the status file alone";
    EXPECT_EQ(first.terminate(), 0);
}

TEST(Process, UncreatableRunLockExitsWithStatusOne) {
    TempDir dir;
    dir.write("relvane.conf", "lock_file =\n");
    Relvane r(dir);
    // run() sends no signal within its time limit, so the 1 is the program's own decision to exit.
    EXPECT_EQ(r.run({QStringLiteral("-c"), QString::fromStdString(dir.file("relvane.conf"))}), 1);
    EXPECT_TRUE(r.err().contains(QStringLiteral("could not create the run lock at ")));
}

TEST(Process, WindowOnlyModeWithEmptyValueStartsNoCore) {
    TempDir dir;
    const QString shot = QString::fromStdString(dir.file("window.png"));
    Relvane r(dir);
    // Present but empty: the variable's presence alone must switch the mode on.
    r.env().insert(QStringLiteral("RLV_WINDOW_ONLY"), QString());
    r.env().insert(QStringLiteral("RLV_SCREENSHOT"), shot);
    // The program has to end by itself here; still running after 15 s would give -1.
    EXPECT_EQ(r.run({}), 0);
    EXPECT_TRUE(r.err().contains(
        QStringLiteral("RLV_WINDOW_ONLY set — the reflector core will not be started")));
    EXPECT_TRUE(QFile::exists(shot));
    // The other tests use the status file as the sign of a running program; here neither it nor
    // the lock may appear.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("state/relvane/relvane.lock"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("state/relvane/status"))));
}

} // namespace

int main(int argc, char **argv) {
    // Exists before the first test and outlives the last. Its event loop is not run, as the tests
    // drive QProcess through the blocking waitFor calls.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
