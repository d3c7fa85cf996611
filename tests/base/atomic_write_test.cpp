// The one atomic file writer: what it does to plain files, links, modes and
// directories, and that every failure leaves the old file and no temporary.
#include "base/files.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Follows symbolic links, so a linked path gives its target's mode. A path that cannot be read
// gives 0, which no row with a checked file expects.
unsigned modeOf(const std::string &path) {
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}

// lstat looks at the link itself, so a dangling link still counts as one, and a missing path gives
// false.
bool isLink(const std::string &path) {
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

enum class Child { Plain, Unprivileged, SmallFileLimit };

// Crosses the pipe as raw bytes, so it has to stay trivially copyable. An rc of 99 means the pipe
// could not be made, 98 that no whole result came back.
struct Result {
    int rc = 99;
    int err = 0;
};

// Runs the write in a child process: one that has given up root's right to
// write anywhere, or one whose files may not grow beyond 1024 bytes.
Result writeInChild(Child how, const std::string &path, const std::string &data,
                    const rlv_write_opts &opts) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Root may create files in a 0555 directory, so a run as root has to change user first or
        // the read-only row would succeed. The group goes first, because after setuid the process
        // may no longer change it.
        if (how == Child::Unprivileged && geteuid() == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (setgid(nobody ? nobody->pw_gid : 65534) != 0 ||
                setuid(nobody ? nobody->pw_uid : 65534) != 0)
                _exit(3);
        }
        if (how == Child::SmallFileLimit) {
            // By default SIGXFSZ kills the process. With the signal ignored, a write beyond the
            // limit fails with EFBIG instead, and the child lives on to report it.
            signal(SIGXFSZ, SIG_IGN);
            rlimit small = {1024, 1024};
            if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
        }
        Result r;
        r.rc = write_file_replace(path.c_str(), data.data(), data.size(), opts);
        // Taken at once, before the pipe write can change errno.
        r.err = errno;
        if (write(fds[1], &r, sizeof r) != (ssize_t)sizeof r) _exit(4);
        // _exit runs no exit handlers and flushes no stdio buffers copied from the parent, whose
        // text could otherwise appear twice.
        _exit(0);
    }
    // If the parent kept its copy of the write end open, read would wait forever for a child that
    // died without writing.
    close(fds[1]);
    Result r;
    // A child that exits with 3, or a fork that failed, sends nothing, so the read comes up short
    // and the row fails on 98.
    if (read(fds[0], &r, sizeof r) != (ssize_t)sizeof r) r.rc = 98;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

// One row of the table. prepare runs in the parent before the fork, with the test's own rights,
// and the child inherits the options and whatever they point to.
struct Case {
    const char *name;
    // Sets up the directory; may adjust the options (a stat taken now).
    std::function<void(TempDir &, rlv_write_opts &, struct stat &)> prepare;
    const char *path; // written, relative to the directory
    Child how;
    std::string data;
    int rc;
    int err;                        // errno on failure
    const char *check;              // the file whose bytes and mode are checked
    std::string content;            // expected bytes of `check`
    unsigned mode;                  // expected mode of `check`
    bool pathIsLink;                // `path` is (still) a symbolic link
    // Compared in order, so the rows list the names alphabetically.
    std::vector<std::string> names; // the directory's entries afterwards
};

// The chmod after the write makes the mode exact, whatever the umask is.
void file(TempDir &d, const char *name, const char *text, unsigned mode) {
    chmod(d.write(name, text).c_str(), mode);
}

// Four times the 1024 byte limit, so the write gets some bytes out before it fails.
const std::string kBig(4096, 'x');

TEST(WriteFileReplace, Cases) {
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"new file gets the given mode",
         [](TempDir &, rlv_write_opts &o, struct stat &) { o.mode = 0600; }, "f", Child::Plain,
         "new\n", RLV_WRITE_OK, 0, "f", "new\n", 0600, false, V{"f"}},
        {"new file, default mode", [](TempDir &, rlv_write_opts &, struct stat &) {}, "f",
         Child::Plain, "new\n", RLV_WRITE_OK, 0, "f", "new\n", 0644, false, V{"f"}},
        {"a replaced 0600 file stays 0600",
         [](TempDir &d, rlv_write_opts &, struct stat &) { file(d, "f", "old\n", 0600); }, "f",
         Child::Plain, "new\n", RLV_WRITE_OK, 0, "f", "new\n", 0600, false, V{"f"}},
        {"a replaced 0644 file stays 0644",
         [](TempDir &d, rlv_write_opts &o, struct stat &) {
             file(d, "f", "old\n", 0644);
             // Differs from the file's 0644 on purpose: the mode option must not override the mode
             // of a file that already exists.
             o.mode = 0600;
         },
         "f", Child::Plain, "new\n", RLV_WRITE_OK, 0, "f", "new\n", 0644, false, V{"f"}},
        {"a followed link stays, its target is written with its mode",
         [](TempDir &d, rlv_write_opts &o, struct stat &) {
             mkdir(d.file("dots").c_str(), 0755);
             // 0640 is neither the default 0644 nor a mode set in the options, so it can only come
             // from the old target.
             file(d, "dots/f", "old\n", 0640);
             // The link text is relative to the directory that holds the link, not to the working
             // directory of the test.
             EXPECT_EQ(symlink("dots/f", d.file("f").c_str()), 0);
             o.follow_link = true;
         },
         "f", Child::Plain, "new\n", RLV_WRITE_OK, 0, "dots/f", "new\n", 0640, true,
         V{"dots", "f"}},
        {"a dangling followed link gets its target made",
         [](TempDir &d, rlv_write_opts &o, struct stat &) {
             mkdir(d.file("dots").c_str(), 0755);
             EXPECT_EQ(symlink("dots/f", d.file("f").c_str()), 0);
             o.follow_link = true;
             o.mode = 0600;
         },
         "f", Child::Plain, "new\n", RLV_WRITE_OK, 0, "dots/f", "new\n", 0600, true,
         V{"dots", "f"}},
        {"a link not followed is replaced, its target left alone",
         [](TempDir &d, rlv_write_opts &, struct stat &) {
             file(d, "victim", "precious\n", 0600);
             EXPECT_EQ(symlink("victim", d.file("f").c_str()), 0);
         },
         "f", Child::Plain, "new\n", RLV_WRITE_OK, 0, "victim", "precious\n", 0600, false,
         V{"f", "victim"}},
        {"missing directory", [](TempDir &, rlv_write_opts &, struct stat &) {}, "nodir/f",
         Child::Plain, "new\n", RLV_WRITE_CANNOT_CREATE, ENOENT, nullptr, "", 0, false, V{}},
        {"read-only directory",
         [](TempDir &d, rlv_write_opts &, struct stat &) {
             file(d, "f", "old\n", 0644);
             // Others keep read and search rights, so the unprivileged child can reach the
             // directory but cannot create an entry in it.
             chmod(d.path().c_str(), 0555);
         },
         "f", Child::Unprivileged, "new\n", RLV_WRITE_CANNOT_CREATE, EACCES, "f", "old\n", 0644,
         false, V{"f"}},
        {"write fails half way",
         [](TempDir &d, rlv_write_opts &, struct stat &) { file(d, "f", "old\n", 0600); }, "f",
         Child::SmallFileLimit, kBig, RLV_WRITE_FAILED, EFBIG, "f", "old\n", 0600, false, V{"f"}},
        {"create only: an existing file stays",
         [](TempDir &d, rlv_write_opts &o, struct stat &) {
             file(d, "f", "old\n", 0644);
             o.no_clobber = true;
         },
         "f", Child::Plain, "new\n", RLV_WRITE_FAILED, EEXIST, "f", "old\n", 0644, false, V{"f"}},
        {"changed since it was read",
         [](TempDir &d, rlv_write_opts &o, struct stat &seen) {
             file(d, "f", "old\n", 0644);
             // The stat is taken between the two writes: it records 4 bytes while the file then
             // holds 21, so the two differ even if both writes share one timestamp.
             stat(d.file("f").c_str(), &seen);
             o.unchanged = &seen;
             d.write("f", "somebody else's edit\n");
         },
         "f", Child::Plain, "new\n", RLV_WRITE_FAILED, ESTALE, "f", "somebody else's edit\n", 0644,
         false, V{"f"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        rlv_write_opts opts;
        struct stat seen = {};
        c.prepare(dir, opts, seen);
        const Result r = writeInChild(c.how, dir.file(c.path), c.data, opts);
        // Gives back the write permission that the read-only row took away, without which the
        // entries could not be removed by an ordinary user.
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(r.rc, c.rc);
        if (c.rc != RLV_WRITE_OK) {
            EXPECT_EQ(r.err, c.err) << strerror(r.err);
        }
        if (c.check) {
            EXPECT_EQ(TempDir::read(dir.file(c.check)), c.content);
            EXPECT_EQ(modeOf(dir.file(c.check)), c.mode) << std::oct << modeOf(dir.file(c.check));
        }
        // Needed for the link that is not followed, where the row's check looks at the victim and
        // not at the file written.
        if (c.rc == RLV_WRITE_OK && !c.pathIsLink) {
            EXPECT_EQ(TempDir::read(dir.file(c.path)), c.data);
        }
        EXPECT_EQ(isLink(dir.file(c.path)), c.pathIsLink);
        EXPECT_EQ(TempDir::entries(dir.path()), c.names) << "a temporary was left behind";
        // A followed link is written in its target's directory, so a leftover temporary would be
        // in dots, where the listing above does not look.
        if (isLink(dir.file(c.path))) {
            EXPECT_EQ(TempDir::entries(dir.file("dots")), V{"f"});
        }
    }
}

// The first hop, a/two, is taken relative to the directory of the link one; the second is absolute
// and replaces the path. The final target does not exist and need not.
TEST(WriteFileReplace, LinkTargetResolvesChains) {
    TempDir dir;
    mkdir(dir.file("a").c_str(), 0755);
    ASSERT_EQ(symlink("a/two", dir.file("one").c_str()), 0);
    ASSERT_EQ(symlink("/absolute/three", dir.file("a/two").c_str()), 0);
    char out[1024];
    ASSERT_EQ(file_link_target(dir.file("one").c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "/absolute/three");
    // Nothing named plain was created: a path that is no link comes back unchanged.
    ASSERT_EQ(file_link_target(dir.file("plain").c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dir.file("plain"));
    errno = 0;
    // Four bytes cannot hold the target, and the call has to fail instead of returning a cut path.
    // errno is cleared first so that an old value cannot pass the check.
    EXPECT_EQ(file_link_target(dir.file("one").c_str(), out, 4), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

} // namespace
