// Helpers shared by the audio tests: a log capture, Opus packets of a known
// tone, and measurements on sample buffers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Captures every log line (debug included) while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    // Lines containing `part`.
    int count(const std::string &part) const;
    bool has(const std::string &part) const { return count(part) > 0; }
    std::vector<std::string> lines() const;
    void clear();
};

// 20 ms Opus packets (encoded with the system's encoder settings) of a sine of
// `freq_hz` and peak `amplitude`.
std::vector<std::vector<uint8_t>> tone_packets(double freq_hz, double amplitude, int count);

// A sine of `n` samples.
std::vector<int16_t> tone_samples(double freq_hz, double amplitude, int n);

// Measurements over samples [begin, end).
double rms(const std::vector<int16_t> &s, size_t begin, size_t end);
int peak(const std::vector<int16_t> &s, size_t begin, size_t end);
// Frequency from rising zero crossings, in Hz at 16000 samples per second.
double zero_cross_hz(const std::vector<int16_t> &s, size_t begin, size_t end);
// First and one-past-last index with |sample| > threshold; {0, 0} if none.
std::pair<size_t, size_t> loud_span(const std::vector<int16_t> &s, int threshold);

std::vector<int16_t> read_raw_s16(const std::string &path);
bool write_raw_s16(const std::string &path, const std::vector<int16_t> &s);
// A fresh directory under /tmp, removed by the caller with remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &dir);
