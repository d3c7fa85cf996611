/*
 * Turns strings into quoted JSON and reads JSON text into a tree of JsonValue nodes. json_quote
 * goes byte by byte and asks utf8_sequence_length which high bytes may be copied as they are.
 * json_parse runs a recursive descent: Parser::value picks a branch by the first character and
 * calls itself for members and items, while one shared cursor moves forward through the text. The
 * first failure is recorded with its offset, and false is handed up through the levels of
 * recursion.
 */
#include "reflector-sim/json.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

// Returns the length in bytes, lead byte included, of the multi-byte sequence at i, or 0 if the
// lead byte or a continuation byte does not fit. ASCII also gives 0, so json_quote must deal with
// it before asking.
static size_t utf8_sequence_length(const std::string &s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c >= 0xE0 && c <= 0xEF)
        need = 2;
    else if (c >= 0xF0 && c <= 0xF4)
        need = 3;
    else
        return 0;
    // i + need is the index of the last byte wanted. With 3 bytes of text, i = 1 and need = 2 it
    // is 3, one past the end, so the sequence is cut short.
    if (i + need >= s.size()) return 0;
    for (size_t k = 1; k <= need; ++k) {
        unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80) return 0;
    }
    return need + 1;
}

void json_quote(std::string &out, const std::string &s) {
    out.push_back('"');
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out.push_back(char(c));
        } else {
            size_t len = utf8_sequence_length(s, i);
            if (len == 0) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.append(s, i, len);
                // The loop header adds the remaining 1.
                i += len - 1;
            }
        }
    }
    out.push_back('"');
}

// Searches in text order, so the first of several members with the same name wins. The pointer
// leads into members and holds only while that vector is unchanged; a value that is not an object
// gives nullptr.
const JsonValue *JsonValue::get(const std::string &key) const {
    if (kind != Object) return nullptr;
    for (const auto &m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

// An empty string and a missing member look the same here; use get() to tell them apart.
std::string JsonValue::text(const std::string &key) const {
    const JsonValue *v = get(key);
    return v && v->kind == String ? v->str : std::string();
}

namespace {

// The state of one parse. It refers to the text without copying it, so the text must outlive the
// parser. The cursor i stays at or below s.size().
struct Parser {
    const std::string &s;
    size_t i = 0;
    std::string err;

    explicit Parser(const std::string &text) : s(text) {}

    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            ++i;
    }
    // Keeps the first message, which is the one nearest the cause, and returns false so that
    // callers can return its result directly.
    bool fail(const char *what) {
        if (err.empty()) err = std::string(what) + " at offset " + std::to_string(i);
        return false;
    }
    // Encodes a code point in one to four bytes. 0x20AC takes the third branch: 0xE0 | 2, 0x80 | 2
    // and 0x80 | 0x2C give E2 82 AC.
    static void put_utf8(std::string &o, unsigned cp) {
        if (cp < 0x80) {
            o.push_back(char(cp));
        } else if (cp < 0x800) {
            o.push_back(char(0xC0 | (cp >> 6)));
            o.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            o.push_back(char(0xE0 | (cp >> 12)));
            o.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            o.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            o.push_back(char(0xF0 | (cp >> 18)));
            o.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            o.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            o.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    bool hex4(unsigned &v) {
        if (s.size() - i < 4) return fail("short \\u escape");
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }
    // Expects the cursor on the opening quote and leaves it behind the closing one. Text is
    // appended to o, so a failure can leave part of the string there.
    bool string(std::string &o) {
        ++i; // opening quote
        while (i < s.size()) {
            unsigned char c = (unsigned char)s[i++];
            if (c == '"') return true;
            if (c < 0x20) return fail("control character in string");
            if (c != '\\') {
                o.push_back(char(c));
                continue;
            }
            // The text ends in a backslash: this leaves the loop and is reported as an
            // unterminated string.
            if (i >= s.size()) break;
            char e = s[i++];
            switch (e) {
            case '"':
                o.push_back('"');
                break;
            case '\\':
                o.push_back('\\');
                break;
            case '/':
                o.push_back('/');
                break;
            case 'b':
                o.push_back('\b');
                break;
            case 'f':
                o.push_back('\f');
                break;
            case 'n':
                o.push_back('\n');
                break;
            case 'r':
                o.push_back('\r');
                break;
            case 't':
                o.push_back('\t');
                break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                // Code points above 0xFFFF come as two escapes. D83D then DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600. The six characters asked for are the backslash,
                // the u and four digits, which also keeps s[i + 1] in range.
                if (cp >= 0xD800 && cp < 0xDC00 && s.size() - i >= 6 && s[i] == '\\' &&
                    s[i + 1] == 'u') {
                    i += 2;
                    unsigned lo = 0;
                    if (!hex4(lo)) return false;
                    if (lo >= 0xDC00 && lo < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                put_utf8(o, cp);
                break;
            }
            default:
                return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }
    // Parses one value at the cursor into v, which must be freshly constructed: members and items
    // are appended, and false relies on the default of b. The depth limit bounds the recursion,
    // and so the stack that nested input can use.
    bool value(JsonValue &v, int depth) {
        if (depth > 32) return fail("nesting too deep");
        ws();
        if (i >= s.size()) return fail("unexpected end");
        char c = s[i];
        if (c == '{') {
            v.kind = JsonValue::Object;
            ++i;
            ws();
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            // After a comma the loop insists on another name, so {"a":1,} is refused.
            for (;;) {
                ws();
                if (i >= s.size() || s[i] != '"') return fail("expected member name");
                std::string key;
                if (!string(key)) return false;
                ws();
                if (i >= s.size() || s[i] != ':') return fail("expected ':'");
                ++i;
                JsonValue m;
                if (!value(m, depth + 1)) return false;
                // Duplicate names are all kept, in text order.
                v.members.emplace_back(std::move(key), std::move(m));
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') {
                    ++i;
                    return true;
                }
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            ++i;
            ws();
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            // After a comma another value must follow: in [1,] the call to value() meets the
            // bracket and fails.
            for (;;) {
                JsonValue item;
                if (!value(item, depth + 1)) return false;
                v.items.push_back(std::move(item));
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') {
                    ++i;
                    return true;
                }
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v.kind = JsonValue::String;
            return string(v.str);
        }
        // compare() stops at the end of the text, so a cut-off "tru" is simply unequal. Letters
        // after the word are left for the caller, which refuses them.
        if (s.compare(i, 4, "true") == 0) {
            v.kind = JsonValue::Bool;
            v.b = true;
            i += 4;
            return true;
        }
        if (s.compare(i, 5, "false") == 0) {
            v.kind = JsonValue::Bool;
            i += 5;
            return true;
        }
        if (s.compare(i, 4, "null") == 0) {
            v.kind = JsonValue::Null;
            i += 4;
            return true;
        }
        // Collects the characters a number may contain and lets strtod judge them. For 1.2.3 it
        // stops at the second dot, so end is not at the terminator and the number is refused; a
        // lone minus fails the same way.
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t start = i;
            if (s[i] == '-') ++i;
            while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' ||
                                    s[i] == 'E' || s[i] == '+' || s[i] == '-'))
                ++i;
            std::string num = s.substr(start, i - start);
            char *end = nullptr;
            v.kind = JsonValue::Number;
            v.num = strtod(num.c_str(), &end);
            if (!end || *end != '\0') return fail("bad number");
            return true;
        }
        return fail("unexpected character");
    }
};

} // namespace

// The old content of out is dropped first. After a failure out may hold the part parsed so far,
// and error is written only then.
bool json_parse(const std::string &text, JsonValue &out, std::string &error) {
    Parser p(text);
    out = JsonValue();
    if (!p.value(out, 0)) {
        error = p.err;
        return false;
    }
    p.ws();
    // value() stops after one complete value, so "{} x" gets this far and is refused at offset 3.
    if (p.i != text.size()) {
        error = "trailing characters at offset " + std::to_string(p.i);
        return false;
    }
    return true;
}

} // namespace sim
