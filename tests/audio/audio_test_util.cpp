/*
 * Captures log output for tests, and makes, measures and stores buffers of 16-bit samples. A
 * LogCapture holds no data of its own: its constructor points the log at a sink that appends to
 * one file-wide list, and its queries read that list under the same mutex. Tones start as a
 * computed sine, which can then be cut into frames and encoded into packets.
 */
#include "tests/audio/audio_test_util.h"

#include "audio/codec.h"
#include "base/log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
int g_old_threshold = LOG_INFO;

void capture_sink(int, const char *text, void *) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_lines.emplace_back(text);
}
} // namespace

LogCapture::LogCapture() {
    g_old_threshold = log_threshold();
    log_set_threshold(LOG_DEBUG);
    // Emptied before the sink goes in, so lines from an earlier capture are not counted in this
    // one.
    clear();
    log_install_sink(capture_sink, nullptr);
}

LogCapture::~LogCapture() {
    log_remove_sink();
    log_set_threshold(g_old_threshold);
}

int LogCapture::count(const std::string &part) const {
    std::lock_guard<std::mutex> guard(g_mutex);
    int n = 0;
    for (const auto &l : g_lines)
        if (l.find(part) != std::string::npos) n++;
    return n;
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_lines;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_lines.clear();
}

std::vector<int16_t> tone_samples(double freq_hz, double amplitude, int n) {
    std::vector<int16_t> s((size_t)n);
    for (int i = 0; i < n; i++)
        s[(size_t)i] = (int16_t)lrint(amplitude * sin(2.0 * M_PI * freq_hz * i / 16000.0));
    return s;
}

// One codec encodes the whole tone in order. The result is empty without a codec and shorter than
// `count` if a frame fails to encode.
std::vector<std::vector<uint8_t>> tone_packets(double freq_hz, double amplitude, int count) {
    std::vector<std::vector<uint8_t>> out;
    rlv_codec *codec = codec_new();
    if (!codec) return out;
    std::vector<int16_t> pcm = tone_samples(freq_hz, amplitude, count * RLV_FRAME_SAMPLES);
    for (int f = 0; f < count; f++) {
        uint8_t buf[RLV_MAX_PACKET_BYTES];
        int n = codec_encode(codec, pcm.data() + f * RLV_FRAME_SAMPLES, buf, sizeof buf);
        if (n <= 0) break;
        out.emplace_back(buf, buf + n);
    }
    codec_free(codec);
    return out;
}

double rms(const std::vector<int16_t> &s, size_t begin, size_t end) {
    if (end <= begin) return 0.0;
    double sum = 0.0;
    for (size_t i = begin; i < end; i++)
        sum += (double)s[i] * s[i];
    return sqrt(sum / (double)(end - begin));
}

int peak(const std::vector<int16_t> &s, size_t begin, size_t end) {
    int p = 0;
    // Widened to int so that -32768 gives 32768, which int16_t cannot hold.
    for (size_t i = begin; i < end; i++)
        p = std::max(p, std::abs((int)s[i]));
    return p;
}

double zero_cross_hz(const std::vector<int16_t> &s, size_t begin, size_t end) {
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = begin + 1; i < end; i++)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            crossings++;
        }
    if (crossings < 2) return 0.0;
    // N crossings enclose N - 1 whole periods: crossings at samples 40, 80 and 120 give 2 * 16000
    // / 80 = 400 Hz.
    return (crossings - 1) * 16000.0 / (double)(last - first);
}

std::pair<size_t, size_t> loud_span(const std::vector<int16_t> &s, int threshold) {
    // s.size() is no valid index, so it marks that nothing loud has been found yet.
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); i++)
        if (std::abs((int)s[i]) > threshold) {
            if (first == s.size()) first = i;
            last = i + 1;
        }
    if (first == s.size()) return {0, 0};
    return {first, last};
}

std::vector<int16_t> read_raw_s16(const std::string &path) {
    std::vector<int16_t> s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    int16_t buf[4096];
    size_t n = 0;
    // Counts whole samples, so an odd byte at the end of the file is dropped.
    while ((n = fread(buf, sizeof(int16_t), 4096, f)) > 0)
        s.insert(s.end(), buf, buf + n);
    fclose(f);
    return s;
}

bool write_raw_s16(const std::string &path, const std::vector<int16_t> &s) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(s.data(), sizeof(int16_t), s.size(), f) == s.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // catches data that fails to flush.
    return fclose(f) == 0 && ok;
}

std::string make_temp_dir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/rlv-audio-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

void remove_tree(const std::string &dir) {
    // rfind from position 0 matches only at the start, so a path without this prefix, or an empty
    // one, never reaches rm.
    if (dir.rfind("/tmp/rlv-", 0) != 0) return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}
