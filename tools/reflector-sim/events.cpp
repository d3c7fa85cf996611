/*
 * Builds JSON event lines field by field and appends each finished line to a stream. The setters
 * all go through key(), which writes the comma and the quoted name, and they return the event so
 * that calls can be chained. A body therefore begins with a comma, which fits because emit() puts
 * the time and the event name in front of it. Repeated keys are not merged. The log returned by
 * events() is shared, and it writes to stdout until open() chooses otherwise.
 */
#include "reflector-sim/events.h"

#include "reflector-sim/json.h"
#include "reflector-sim/sim_clock.h"

#include <cmath>

namespace sim {

Event::Event(const char *name) : name_(name) {}

void Event::key(const char *k) {
    body_ += ',';
    json_quote(body_, k);
    body_ += ':';
}

Event &Event::str(const char *k, const std::string &value) {
    key(k);
    json_quote(body_, value);
    return *this;
}

Event &Event::num(const char *k, int64_t value) {
    key(k);
    body_ += std::to_string(value);
    return *this;
}

Event &Event::real(const char *k, double value, int decimals) {
    key(k);
    // JSON has no spelling for NaN or infinity, so null keeps the line parseable.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, value);
    body_ += buf;
    return *this;
}

Event &Event::flag(const char *k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

Event &Event::nums(const char *k, const std::vector<uint32_t> &values) {
    key(k);
    body_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) body_ += ',';
        body_ += std::to_string(values[i]);
    }
    body_ += ']';
    return *this;
}

Event &Event::strs(const char *k, const std::vector<std::string> &values) {
    key(k);
    body_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) body_ += ',';
        json_quote(body_, values[i]);
    }
    body_ += ']';
    return *this;
}

Event &Event::raw(const char *k, const std::string &json) {
    key(k);
    body_ += json;
    return *this;
}

bool EventLog::open(const std::string &path) {
    if (path.empty()) {
        out_ = stdout;
        return true;
    }
    // Append mode keeps lines from earlier runs. out_ changes only after success, so a failed open
    // leaves the previous stream in use.
    FILE *f = fopen(path.c_str(), "a");
    if (!f) return false;
    out_ = f;
    return true;
}

void EventLog::emit(const Event &e) {
    std::string line = "{\"t_ms\":" + std::to_string(now_ms() - start_ms_) + ",\"event\":";
    json_quote(line, e.name());
    line += e.body();
    line += "}\n";
    fwrite(line.data(), 1, line.size(), out_);
    fflush(out_);
}

EventLog &events() {
    static EventLog log;
    return log;
}

} // namespace sim
