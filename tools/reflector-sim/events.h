// The event stream: one JSON object per line, flushed line by line, so a test
// can follow what the clients really sent while the simulator runs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

// Builds one event line: {"t_ms":...,"event":"name",<fields>}.
class Event {
  public:
    explicit Event(const char *name);
    Event &str(const char *key, const std::string &value);
    Event &num(const char *key, int64_t value);
    Event &real(const char *key, double value, int decimals = 1);
    Event &flag(const char *key, bool value);
    Event &nums(const char *key, const std::vector<uint32_t> &values);
    Event &strs(const char *key, const std::vector<std::string> &values);
    // `json` must already be valid JSON text.
    Event &raw(const char *key, const std::string &json);
    const std::string &name() const { return name_; }
    std::string body() const { return body_; }

  private:
    void key(const char *k);
    std::string name_;
    std::string body_;
};

class EventLog {
  public:
    // Writes to `path`, or to stdout when `path` is empty. Returns false when
    // the file cannot be opened.
    bool open(const std::string &path);
    void emit(const Event &e);
    void set_start_ms(int64_t ms) { start_ms_ = ms; }

  private:
    FILE *out_ = stdout;
    int64_t start_ms_ = 0;
};

// The process's event log, set up once in main.
EventLog &events();

} // namespace sim
