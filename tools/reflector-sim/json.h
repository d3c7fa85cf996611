// JSON text: escaping for the event lines and a small parser for the
// station description that clients send in NodeInfo.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Appends `s` as a quoted JSON string (control characters as \u00XX, bytes
// that are not valid UTF-8 as \u00XX of the byte so the line stays valid).
void json_quote(std::string &out, const std::string &s);

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    const JsonValue *get(const std::string &key) const;
    // The member's text if it is a string, "" otherwise.
    std::string text(const std::string &key) const;
};

// Parses one complete JSON text; false (and `error` set) on any syntax error
// or trailing garbage. Nesting is limited to 32 levels.
bool json_parse(const std::string &text, JsonValue &out, std::string &error);

} // namespace sim
