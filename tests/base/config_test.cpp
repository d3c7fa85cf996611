/*
 * Feeds small configuration files and single settings to the reader and compares both the
 * resulting record and the captured log text. The tests of the reader fill the record with
 * defaults first and start the log capture after that, so the messages they see come from the load
 * or set being tested. Further tests check the key table against the record's layout, the
 * talkgroup list parser against its formatter, and the text helpers below them. Some tests change
 * HOME, XDG_STATE_HOME or the locale, which belong to the whole process, so the order of setting,
 * reading and restoring matters.
 */
#include "base/config.h"
#include "base/config_keys.h"
#include "base/text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One row: the text of a file, a predicate on the record after loading it, and the message it
// should cause. Inside the message, %PATH% stands for the path of the temporary file, which is
// known only at run time.
struct ParseCase {
    const char *name;
    std::string file;
    std::function<bool(const rlv_config &)> check;
    std::string message; // expected log text, empty for "no message"
};

class ConfigParse : public ::testing::TestWithParam<ParseCase> {};

// The load must return 0 in every row, including those with bad values: a bad line is reported and
// skipped or clamped, but does not fail the file.
TEST_P(ConfigParse, ConvertsAndReports) {
    const ParseCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.write("relvane.conf", c.file);
    rlv_config cfg;
    config_defaults(&cfg);
    LogCapture log;
    ASSERT_EQ(config_load(&cfg, path.c_str()), 0);
    EXPECT_TRUE(c.check(cfg)) << c.name;
    std::string expected = c.message;
    // Only the first placeholder is replaced; 6 is its length.
    size_t at = expected.find("%PATH%");
    if (at != std::string::npos) expected.replace(at, 6, path);
    // An empty message demands a silent load, while a given one only has to appear somewhere in
    // the log.
    if (expected.empty())
        EXPECT_EQ(log.text(), "") << c.name;
    else
        EXPECT_TRUE(log.contains(expected)) << c.name << "\nlog was:\n" << log.text();
}

// Integers out of range move to the nearest bound, so port 70000 becomes 65535 and mic_gain -30
// becomes -20. A latitude out of range is dropped instead, and the 50.5 set by the line before it
// stays. Text that is no number, choice or boolean also leaves the old value, and a rejected list
// keeps the earlier list whole. An unquoted # or ; ends the value unless a backslash precedes the
// #. Text longer than its field is cut without a message: 100 characters of location become 63.
const ParseCase kParseCases[] = {
    {"clamped port", "Port = 70000\n", [](const rlv_config &c) { return c.port == 65535; },
     "config: port = 70000 is outside 1..65535 (clamped)"},
    {"low port", "port = 0\n", [](const rlv_config &c) { return c.port == 1; },
     "config: port = 0 is outside 1..65535 (clamped)"},
    {"comma decimal", "latitude = 51,05\n", [](const rlv_config &c) { return c.latitude == 0; },
     "config: latitude = '51,05' is not a number — use '.' as the decimal separator (ignored)"},
    {"latitude out of range keeps old", "latitude = 50.5\nlatitude = 91\n",
     [](const rlv_config &c) { return c.latitude == 50.5; },
     "config: latitude = 91 is outside -90..90 (ignored)"},
    {"nan latitude", "latitude = nan\n", [](const rlv_config &c) { return c.latitude == 0; },
     "is outside -90..90 (ignored)"},
    {"callsign with comment", "callsign = n0call # me\n",
     [](const rlv_config &c) { return strcmp(c.callsign, "N0CALL") == 0; }, ""},
    {"escaped hash", "location = \\#1 street\n",
     [](const rlv_config &c) { return strcmp(c.location, "#1 street") == 0; }, ""},
    {"other backslash kept", "location = a\\b;c\n",
     [](const rlv_config &c) { return strcmp(c.location, "a\\b") == 0; }, ""},
    {"choice any case", "log_level = WARN\n",
     [](const rlv_config &c) { return strcmp(c.log_level, "WARN") == 0; }, ""},
    {"bad choice", "log_level = loud\n",
     [](const rlv_config &c) { return strcmp(c.log_level, "info") == 0; },
     "config: log_level = 'loud' is not one of {err|warn|info|debug} (ignored)"},
    {"rejected list keeps old", "switchable = 1, 2\nswitchable = 91 x\n",
     [](const rlv_config &c) { return c.switchable.count == 2; },
     "config: switchable: list not applied"},
    {"too many plus", "switchable = 91++++\n",
     [](const rlv_config &c) {
         // Four plus signs cost only the surplus one: the talkgroup stays in the list with
         // priority 3 and the message reports the excess.
         return c.switchable.count == 1 && c.switchable.entries[0].tg == 91 &&
                c.switchable.entries[0].prio == 3;
     },
     "config: talkgroup 91: 4 '+' is more than the 3 supported"},
    {"empty list clears", "monitored = 1,2,3\nmonitored =\n",
     [](const rlv_config &c) { return c.monitored.count == 0; }, ""},
    {"quoted spaces", "location = \"  Ghent  \"\n",
     [](const rlv_config &c) { return strcmp(c.location, "  Ghent  ") == 0; }, ""},
    {"single quotes", "email = 'a@b.c'\n",
     [](const rlv_config &c) { return strcmp(c.email, "a@b.c") == 0; }, ""},
    {"empty paths disable", "ctl_fifo =\nstatus_file =\n",
     [](const rlv_config &c) { return c.ctl_fifo[0] == 0 && c.status_file[0] == 0; }, ""},
    {"bom makes first key unknown",
     "\xEF\xBB\xBF"
     "callsign = x\n",
     [](const rlv_config &c) { return c.callsign[0] == 0; },
     "config: unknown key '\xEF\xBB\xBF"
     "callsign' (ignored)"},
    {"section line", "[audio]\n", [](const rlv_config &) { return true; },
     "config: %PATH%:1: no '=' (ignored)"},
    {"not a number", "jitter_ms = 12ms\n", [](const rlv_config &c) { return c.jitter_ms == 80; },
     "config: jitter_ms = '12ms' is not a number (ignored)"},
    {"too big for 64 bits", "mic_gain = 99999999999999999999\n",
     [](const rlv_config &c) { return c.mic_gain == 0; },
     "config: mic_gain = '99999999999999999999' is not a number (ignored)"},
    {"negative clamp", "mic_gain = -30\n", [](const rlv_config &c) { return c.mic_gain == -20; },
     "config: mic_gain = -30 is outside -20..40 (clamped)"},
    {"unsigned default tg", "default_tg = 4294967295\n",
     [](const rlv_config &c) { return c.default_tg == 4294967295u; }, ""},
    {"bool words", "mic_agc = OFF\nroger_beep = maybe\n",
     [](const rlv_config &c) { return c.mic_agc == 0 && c.roger_beep == 1; },
     "config: roger_beep = 'maybe' is not a boolean (ignored)"},
    {"unknown key", "colour = red\n", [](const rlv_config &) { return true; },
     "config: unknown key 'colour' (ignored)"},
    {"empty key silent", "= value\n", [](const rlv_config &) { return true; }, ""},
    {"later line wins", "callsign = a\nCALLSIGN = b\n",
     [](const rlv_config &c) { return strcmp(c.callsign, "B") == 0; }, ""},
    {"value cut to field", "location = " + std::string(100, 'x') + "\n",
     [](const rlv_config &c) { return std::string(c.location) == std::string(63, 'x'); }, ""},
    {"an over-long line counts as one line", std::string(3000, 'a') + "\n[x]\n",
     [](const rlv_config &) { return true; }, "config: %PATH%:2: no '=' (ignored)"},
};

// Test names may hold only letters, digits and underscores, so "clamped port" becomes
// clamped_port. The row names must stay different after this replacement, because duplicate test
// names are refused.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) {
                             std::string name = info.param.name;
                             // The cast matters where char is signed: isalnum is undefined for
                             // negative values other than EOF.
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return name;
                         });

// A file that cannot be opened gives -1 and the reason in the log, and the record keeps its
// defaults, so a caller can go on with them.
TEST(ConfigFile, MissingFileLeavesDefaults) {
    rlv_config cfg;
    config_defaults(&cfg);
    LogCapture log;
    EXPECT_EQ(config_load(&cfg, "/nonexistent/relvane.conf"), -1);
    EXPECT_TRUE(
        log.contains("config: cannot open /nonexistent/relvane.conf: No such file or directory"));
    EXPECT_EQ(cfg.port, 5300);
}

// On Linux a directory can be opened for reading and only the read itself fails, so checking the
// open alone would not be enough to return -1 here.
TEST(ConfigFile, DirectoryIsNotAFile) {
    TempDir dir;
    rlv_config cfg;
    config_defaults(&cfg);
    LogCapture log;
    EXPECT_EQ(config_load(&cfg, dir.path().c_str()), -1);
    EXPECT_TRUE(log.contains("Is a directory"));
}

TEST(ConfigFile, SurvivesArbitraryBytes) {
    TempDir dir;
    std::string junk;
    // 7919 is odd, so the low byte runs through all 256 values every 256 steps, NUL, newline and
    // '=' among them. The largest product, about 158 million, still fits an int.
    for (int i = 0; i < 20000; i++)
        junk += (char)((i * 7919) % 256);
    // The length is given because the text starts with a NUL, at which a plain C string would
    // already end: one NUL and 13 characters make 14.
    junk += std::string("\0callsign = x\n", 14);
    const std::string path = dir.write("junk.conf", junk);
    rlv_config cfg;
    config_defaults(&cfg);
    LogCapture log;
    // Only the return value is checked; which keys the noise happens to set does not matter.
    EXPECT_EQ(config_load(&cfg, path.c_str()), 0);
}

TEST(ConfigFile, OverLongLineIsDroppedUpToItsNewline) {
    // A long location whose tail would read as a key of its own.
    const std::string evil = "reflector = evil.example";
    struct Case {
        size_t length; // of the whole line without its newline
        bool kept;
    };
    // 2047 bytes is the longest line accepted and 2048 the first one dropped. At 2047 + 24 = 2071
    // bytes, a reader that took the line in pieces of 2047 would find exactly "reflector =
    // evil.example" as its next line. 9000 bytes need several such pieces.
    const Case cases[] = {{2047, true}, {2048, false}, {2047 + evil.size(), false}, {9000, false}};
    for (const Case &c : cases) {
        const std::string head = "location = ";
        // The padding is what the 11 bytes of the head and the 24 of the tail leave over, 2012
        // characters for a line of 2047.
        std::string line = head + std::string(c.length - head.size() - evil.size(), 'x') + evil;
        ASSERT_EQ(line.size(), c.length);
        TempDir dir;
        const std::string path =
            dir.write("relvane.conf", "reflector = good.example\n" + line + "\nport = 5301\n");
        rlv_config cfg;
        config_defaults(&cfg);
        LogCapture log;
        ASSERT_EQ(config_load(&cfg, path.c_str()), 0);
        EXPECT_STREQ(cfg.reflector, "good.example") << c.length;
        EXPECT_EQ(cfg.port, 5301) << c.length;
        const std::string warning = "config: " + path + ":2: line longer than 2047 bytes (ignored)";
        // The warning must appear for a dropped line and must be absent for a kept one.
        EXPECT_EQ(log.contains(warning), !c.kept) << c.length << log.text();
        // The accepted line carries a value of 2036 bytes, so it fills the field up to its
        // terminating NUL and the tail is cut off.
        if (c.kept)
            EXPECT_EQ(strlen(cfg.location), sizeof cfg.location - 1);
        else
            EXPECT_STREQ(cfg.location, "") << c.length;
        // The next line keeps its own number.
        EXPECT_EQ(log.text().find(":3:"), std::string::npos) << log.text();
    }
}

// The state directory comes from XDG_STATE_HOME, then from HOME, then from the working directory.
// An empty XDG_STATE_HOME counts as unset, as the second row shows, and the pki directory depends
// on HOME alone.
TEST(ConfigDefaults, StateDirectoryFollowsEnvironment) {
    struct Case {
        const char *xdg, *home, *expect_status, *expect_pki;
    } cases[] = {
        {"/x/state", "/home/u", "/x/state/relvane/status", "/home/u/.config/relvane/pki"},
        {"", "/home/u", "/home/u/.local/state/relvane/status", "/home/u/.config/relvane/pki"},
        {nullptr, nullptr, "./.relvane/status", "./pki"},
    };
    const char *old_home = getenv("HOME");
    // A copy is needed, because a later setenv may invalidate the pointer that getenv returned.
    std::string saved_home = old_home ? old_home : "";
    for (const Case &c : cases) {
        if (c.xdg)
            setenv("XDG_STATE_HOME", c.xdg, 1);
        else
            unsetenv("XDG_STATE_HOME");
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        rlv_config cfg;
        config_defaults(&cfg);
        EXPECT_STREQ(cfg.status_file, c.expect_status);
        EXPECT_STREQ(cfg.pki_dir, c.expect_pki);
    }
    unsetenv("XDG_STATE_HOME");
    // If HOME was not set at the start there is nothing to do, since the last row has already
    // unset it.
    if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

// The key table is the record's only description: every field has exactly
// one key (a field added without a key would leave a gap), and each default
// is a value the reader accepts as it is.
TEST(ConfigKeys, CoverTheRecordAndTheirDefaultsReadBack) {
    int count = 0;
    const rlv_config_key *keys = config_keys(&count);
    // The number has to be changed together with the key table.
    ASSERT_EQ(count, 35);
    std::vector<const rlv_config_key *> byOffset;
    for (int i = 0; i < count; i++)
        byOffset.push_back(&keys[i]);
    // The walk below needs the keys in the order of the record, whatever their order in the table.
    std::sort(
        byOffset.begin(), byOffset.end(),
        [](const rlv_config_key *a, const rlv_config_key *b) { return a->offset < b->offset; });
    size_t end = 0;
    for (const rlv_config_key *k : byOffset) {
        // An overlap also makes the unsigned difference on the next line wrap to a huge number, so
        // both checks fail then.
        EXPECT_GE(k->offset, end) << k->name << " overlaps the key before it";
        // A gap smaller than the alignment of a double, 0 to 7 bytes where that is 8, passes as
        // padding between fields.
        EXPECT_LT(k->offset - end, alignof(double)) << "a field without a key before " << k->name;
        end = k->offset + k->size;
        // Comparing the pointer and not just the name also catches two keys with the same name,
        // since the lookup can return only one of them.
        EXPECT_EQ(config_key_find(k->name), k);
    }
    EXPECT_LT(sizeof(rlv_config) - end, alignof(double)) << "a field without a key at the end";
    EXPECT_EQ(config_key_find("PORT"), config_key_find("port"));
    EXPECT_EQ(config_key_find("nope"), nullptr);

    // Fixed values make the paths below predictable; they must be set before config_defaults reads
    // them.
    setenv("HOME", "/home/op", 1);
    setenv("XDG_STATE_HOME", "/state", 1);
    rlv_config defaults;
    config_defaults(&defaults);
    EXPECT_EQ(defaults.port, 5300);
    EXPECT_EQ(defaults.linger_seconds, 30);
    EXPECT_EQ(defaults.mic_agc, 1);
    EXPECT_EQ(defaults.unicode, 1);
    EXPECT_EQ(defaults.show_log_pane, 0);
    EXPECT_EQ(defaults.tx_timeout_sec, 120);
    EXPECT_STREQ(defaults.log_level, "info");
    EXPECT_STREQ(defaults.input_device, "default");
    EXPECT_STREQ(defaults.ctl_fifo, "/state/relvane/ctl");
    EXPECT_STREQ(defaults.lock_file, "/state/relvane/relvane.lock");
    EXPECT_STREQ(defaults.pki_dir, "/home/op/.config/relvane/pki");
    for (int i = 0; i < count; i++) {
        // Keys without a default, and those whose default starts with '$', are not read back.
        if (!keys[i].def || strncmp(keys[i].def, "$", 1) == 0) continue;
        // Each key starts from a fresh record, so a difference belongs to that key alone.
        rlv_config cfg;
        config_defaults(&cfg);
        LogCapture log;
        EXPECT_EQ(config_set(&cfg, keys[i].name, keys[i].def), 0);
        EXPECT_EQ(log.text(), "") << keys[i].name;
        // Comparing the whole record also shows a setter that touches a neighbouring field.
        // Padding is compared too, so config_defaults has to leave the same bytes there each time.
        EXPECT_EQ(memcmp(&cfg, &defaults, sizeof cfg), 0) << keys[i].name;
    }
    unsetenv("XDG_STATE_HOME");
}

// The tilde is replaced by HOME only when it stands alone or before a slash. "~other/x" stays as
// written, so another user's home is not looked up.
TEST(ConfigPath, TildeExpansion) {
    setenv("HOME", "/home/op", 1);
    rlv_config cfg;
    config_defaults(&cfg);
    config_set(&cfg, "pki_dir", "~/certs");
    EXPECT_STREQ(cfg.pki_dir, "/home/op/certs");
    config_set(&cfg, "log_file", "~");
    EXPECT_STREQ(cfg.log_file, "/home/op");
    config_set(&cfg, "log_file", "~other/x");
    EXPECT_STREQ(cfg.log_file, "~other/x");
}

// Each plus sign after a number raises its priority by one, and empty items between commas are
// skipped. In the first row 91 comes twice: it keeps its second place, takes priority 2 from the
// later mention and counts once, hence 3 entries. Any syntax or range error makes the whole list
// -1. 4294967296 is one more than 32 bits can hold, and 42949672960 is ten times that, which would
// wrap to 0 if only the low 32 bits were looked at.
TEST(TalkgroupList, Grammar) {
    struct Case {
        const char *text;
        int count;
        std::vector<std::pair<uint32_t, int>> entries;
        const char *message;
    } cases[] = {
        {"2600+, 91 , 262+++,91++", 3, {{2600, 1}, {91, 2}, {262, 3}}, nullptr},
        {" ,, 1 ,", 1, {{1, 0}}, nullptr},
        {"", 0, {}, nullptr},
        {"91 x", -1, {}, "config: talkgroup list: unexpected 'x' after 91"},
        {"x", -1, {}, "config: talkgroup list: unexpected 'x' in \"x\""},
        {"4294967296", -1, {}, "config: talkgroup 4294967296 out of range"},
        {"1, 42949672960+", -1, {}, "config: talkgroup 42949672960 out of range"},
        {"4294967295", 1, {{4294967295u, 0}}, nullptr},
        {"1+ +", -1, {}, "config: talkgroup list: unexpected '+' after 1"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        rlv_tg_entry out[RLV_TG_LIST_MAX];
        int n = config_parse_tg_list(c.text, out);
        EXPECT_EQ(n, c.count) << c.text;
        // out is not initialised, so it is read only when the parser returned entries.
        for (size_t i = 0; n > 0 && i < c.entries.size(); i++) {
            EXPECT_EQ(out[i].tg, c.entries[i].first) << c.text;
            EXPECT_EQ(out[i].prio, c.entries[i].second) << c.text;
        }
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.text << "\n" << log.text();
        }
    }
}

// The surplus is dropped with a warning and is no error: of 70 numbers the first 64 are kept, so
// the last slot holds 64.
TEST(TalkgroupList, SixtyFifthEntryIsDropped) {
    std::string text;
    for (int i = 1; i <= 70; i++)
        text += std::to_string(i) + ",";
    LogCapture log;
    rlv_tg_entry out[RLV_TG_LIST_MAX];
    EXPECT_EQ(config_parse_tg_list(text.c_str(), out), 64);
    EXPECT_EQ(out[63].tg, 64u);
    EXPECT_TRUE(log.contains("config: more than 64 talkgroups in a list, ignoring the rest"));
}

// Priorities outside 0..3 are brought into that range on output: 7 prints three plus signs and -1
// prints none.
TEST(TalkgroupList, FormatRoundTripsAndStopsBefore1024) {
    rlv_tg_entry in[] = {{2600, 1}, {91, 0}, {262, 7}, {5, -1}};
    char out[1024];
    config_format_tg_list(out, in, 4);
    EXPECT_STREQ(out, "2600+, 91, 262+++, 5");
    // Ten digits and three plus signs make 13 characters an entry, so 64 entries with their
    // separators need 64 * 13 + 63 * 2 = 958 characters.
    rlv_tg_entry many[64];
    for (int i = 0; i < 64; i++)
        many[i] = {4000000000u + (uint32_t)i, 3};
    config_format_tg_list(out, many, 64);
    EXPECT_LT(strlen(out), 1024u);
    rlv_tg_entry back[64];
    int n = config_parse_tg_list(out, back);
    EXPECT_GT(n, 40);
    // The last entry read back has to be the one written at that place, which shows that the text
    // does not end inside a number.
    EXPECT_EQ(back[n - 1].tg, 4000000000u + (uint32_t)(n - 1));
}

// parse_bool has three results, with 2 for anything that is no boolean, null and the empty string
// included. Only whole words count, so "01" is refused although "1" is accepted.
TEST(TextHelpers, ParseBoolTrimAndCompare) {
    struct {
        const char *in;
        int out;
    } bools[] = {{"on", 1},    {"YES", 1}, {"True", 1}, {"1", 1}, {"off", 0},   {"No", 0},
                 {"FALSE", 0}, {"0", 0},   {"01", 2},   {"", 2},  {nullptr, 2}, {"maybe", 2}};
    for (const auto &b : bools)
        EXPECT_EQ(parse_bool(b.in), b.out) << (b.in ? b.in : "(null)");
    // trim_space works in place, so it needs a writable array. All six ASCII space characters go
    // from both ends, and the space inside stays.
    char s[] = " \t\v\f\r\n x y \n\r";
    trim_space(s);
    EXPECT_STREQ(s, "x y");
    EXPECT_TRUE(equal_nocase("CallSign", "callsign"));
    EXPECT_FALSE(equal_nocase("call", "callsign"));
    EXPECT_FALSE(equal_nocase(nullptr, "x"));
    EXPECT_TRUE(contains_nocase("Relvane-Test-Sink", "test-sINK"));
    EXPECT_TRUE(contains_nocase("abc", ""));
    // The needle matches up to the end of the text and then has one letter more, so the comparison
    // has to stop at the terminator.
    EXPECT_FALSE(contains_nocase("Relvane", "vanes"));
    EXPECT_FALSE(contains_nocase("", "a"));
}

// Keys, choices and boolean words ignore ASCII case only. The C library's
// case-insensitive compare follows the locale, and in a Turkish locale 'I'
// does not fold to 'i': "CALLSIGN" or "INFO" would stop matching.
TEST(TextHelpers, CaseFoldingIgnoresTheLocale) {
    TempDir dir;
    const std::string build =
        "localedef -i tr_TR -f UTF-8 " + dir.file("tr_TR.UTF-8") + " >/dev/null 2>&1";
    if (system(build.c_str()) != 0) GTEST_SKIP() << "cannot build the tr_TR locale here";
    // LOCPATH makes the C library look for the locale in the temporary directory. It is needed
    // only while setlocale loads the data and is removed right after, before the possible skip.
    setenv("LOCPATH", dir.path().c_str(), 1);
    const bool turkish = setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    if (!turkish) GTEST_SKIP() << "tr_TR locale not usable";

    rlv_config cfg;
    config_defaults(&cfg);
    LogCapture log;
    // The comparison and the three settings below have to run while the Turkish locale is active.
    EXPECT_TRUE(equal_nocase("INFO", "info"));
    config_set(&cfg, "CALLSIGN", "n0call");
    config_set(&cfg, "log_level", "INFO");
    config_set(&cfg, "mic_agc", "OFF");
    // The locale belongs to the whole process, so it is put back before the results are checked
    // and later tests run.
    setlocale(LC_ALL, "C");
    EXPECT_STREQ(cfg.callsign, "N0CALL");
    EXPECT_STREQ(cfg.log_level, "INFO");
    EXPECT_EQ(cfg.mic_agc, 0);
    EXPECT_EQ(log.text(), "");
}

} // namespace
