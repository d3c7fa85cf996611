// Saving a kept over: the Ogg Opus file decodes (libopusfile) to the over's
// length and tone, and a save asked for by another program lands only in the
// user's home or state folder, never through a link onto something else.
#include "audio/over_file.h"
#include "audio/over_store.h"
#include "base/config.h"
#include "core/app.h"
#include "core/app_replay.h"
#include "core/ctl_fifo.h"
#include "tests/audio/audio_test_util.h"
#include "tests/support/temp_dir.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <opusfile.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An over of `count` 20 ms packets of a tone, arrived every 20 ms.
rlv_over tone_over(double hz, int count, const char *call, uint32_t tg) {
    rlv_over_store st;
    over_store_begin(&st, tg, call, call, 0, 1797602523000);
    const auto packets = tone_packets(hz, 12000, count);
    for (int i = 0; i < (int)packets.size(); ++i)
        over_store_add(&st, packets[(size_t)i].data(), (int)packets[(size_t)i].size(), i * 20);
    over_store_end(&st);
    return st.overs.back();
}

struct Decoded {
    bool opened = false;
    int64_t total = -1;       // op_pcm_total: samples at 48 kHz after pre-skip
    std::vector<int16_t> pcm; // everything op_read gave
    std::string artist;
};

Decoded decode(const std::string &path) {
    Decoded d;
    int err = 0;
    OggOpusFile *f = op_open_file(path.c_str(), &err);
    if (!f) return d;
    d.opened = true;
    d.total = op_pcm_total(f, -1);
    const OpusTags *tags = op_tags(f, -1);
    if (const char *a = opus_tags_query(tags, "ARTIST", 0)) d.artist = a;
    int16_t buf[5760];
    for (;;) {
        const int n = op_read(f, buf, 5760, nullptr);
        if (n <= 0) break;
        d.pcm.insert(d.pcm.end(), buf, buf + n);
    }
    op_free(f);
    return d;
}

double tone_hz_48k(const std::vector<int16_t> &s, size_t begin, size_t end) {
    int rising = 0;
    for (size_t i = begin + 1; i < end; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ++rising;
    return rising * 48000.0 / (double)(end - begin);
}

class EnvVar {
  public:
    EnvVar(const char *name, const std::string &value) : name_(name) {
        if (const char *old = getenv(name)) had_ = true, old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

} // namespace

TEST(OverFile, DecodesToTheOversLengthAndTone) {
    TempDir dir;
    const rlv_over o = tone_over(800, 150, "DL2XYZ", 91);
    char out[PATH_MAX + 64];
    ASSERT_EQ(over_save(o, dir.path().c_str(), false, out, sizeof out), 0) << out;
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
    EXPECT_EQ(std::string(out), std::string(resolved) + "/DL2XYZ-TG91-20261218-140203.opus");

    const Decoded d = decode(out);
    ASSERT_TRUE(d.opened);
    // 150 packets of 20 ms: 3 s, 144000 samples at 48 kHz, less the
    // encoder's delay a player leaves out.
    EXPECT_EQ(d.total, 150 * 960 - RLV_OVER_PRE_SKIP);
    EXPECT_EQ((int64_t)d.pcm.size(), 150 * 960 - RLV_OVER_PRE_SKIP);
    EXPECT_EQ(d.artist, "DL2XYZ");
    std::printf("[ file     ] %lld bytes for %.2f s\n", (long long)TempDir::read(out).size(),
                (double)d.pcm.size() / 48000.0);
    ASSERT_GT(d.pcm.size(), 48000u * 2);
    EXPECT_NEAR(tone_hz_48k(d.pcm, 24000, 120000), 800, 10);
    // The same over to a file name of one's own replaces what is there.
    const std::string named = dir.write("mine.opus", "old");
    ASSERT_EQ(over_save(o, named.c_str(), false, out, sizeof out), 0) << out;
    EXPECT_EQ(decode(named).total, 150 * 960 - RLV_OVER_PRE_SKIP);
    // Nothing else is left in the folder (no temporary file).
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);
}

// Paths a save from another program may and may not write to.
TEST(OverFile, SavesFromOutsideStayInOwnFolders) {
    TempDir home, state, elsewhere;
    EnvVar h("HOME", home.path());
    EnvVar x("XDG_STATE_HOME", state.path());
    mkdir((state.path() + "/relvane").c_str(), 0700);
    mkdir((home.path() + "/overs").c_str(), 0700);
    // Links inside the home folder to places outside it.
    ASSERT_EQ(symlink("/dev/null", (home.path() + "/trap.opus").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (home.path() + "/out").c_str()), 0);
    const rlv_over o = tone_over(800, 20, "DL2XYZ", 91);

    struct Case {
        std::string path;
        bool saved;
    } cases[] = {
        {home.path(), true},
        {home.path() + "/overs/x.opus", true},
        {state.path() + "/relvane", true},
        {elsewhere.path(), false},
        {elsewhere.path() + "/x.opus", false},
        {home.path() + "/../" + elsewhere.path().substr(5) + "/x.opus", false},
        {home.path() + "/out/x.opus", false},
        {home.path() + "/trap.opus", false},
        {home.path() + "/missing/x.opus", false},
        {home.path() + "/overs/../..", false},
    };
    for (const Case &c : cases) {
        char out[PATH_MAX + 64] = "";
        EXPECT_EQ(over_save(o, c.path.c_str(), true, out, sizeof out) == 0, c.saved)
            << c.path << ": " << out;
    }
    // Nothing reached the other folder, and the link is still a link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    struct stat st {};
    ASSERT_EQ(lstat((home.path() + "/trap.opus").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The control FIFO's "save PATH" keeps to the same folders.
    rlv_config cfg;
    config_defaults(&cfg);
    cfg.status_file[0] = '\0';
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    over_store_begin(&core->replay->store, 262, "DB0ABC-R", "DB0ABC", 0, 0);
    for (const auto &p : tone_packets(500, 12000, 10))
        over_store_add(&core->replay->store, p.data(), (int)p.size(), 0);
    over_store_end(&core->replay->store);
    std::string line = "save " + elsewhere.path();
    ctl_line(core, line.data());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    line = "save " + home.path() + "/overs";
    ctl_line(core, line.data());
    EXPECT_TRUE(
        std::filesystem::exists(home.path() + "/overs/DB0ABC-R-TG262-19700101-000000.opus"));
    app_free(core);
}
