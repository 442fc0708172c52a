#include "ambient/json_value.h"

#include "ambient/c_locale.h"

#include <cstdio>
#include <cstring>

namespace ambient {
namespace {

constexpr int kMaxDepth = 64;

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}

    void skipWhitespace() {
        while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\t' || *pos_ == '\n' || *pos_ == '\r')) ++pos_;
    }
    bool atEnd() const { return pos_ >= end_; }
    const std::string& error() const { return error_; }

    bool parseValue(JsonValue& out, int depth) {
        if (depth > kMaxDepth) return fail("too deep");
        if (atEnd()) return fail("unexpected end");
        const char c = *pos_;
        if (c == '{') return parseObject(out, depth);
        if (c == '[') return parseArray(out, depth);
        if (c == '"') {
            out.kind = JsonValue::String;
            return parseString(out.text);
        }
        if (matchLiteral("true")) {
            out.kind = JsonValue::Bool;
            out.boolean = true;
            return true;
        }
        if (matchLiteral("false")) {
            out.kind = JsonValue::Bool;
            out.boolean = false;
            return true;
        }
        if (matchLiteral("null")) {
            out.kind = JsonValue::Null;
            return true;
        }
        if (c != '-' && (c < '0' || c > '9')) return fail("unexpected character");
        return parseNumber(out);
    }

private:
    bool fail(const char* why) {
        if (error_.empty()) error_ = why;
        return false;
    }

    bool matchLiteral(std::string_view literal) {
        if (static_cast<size_t>(end_ - pos_) < literal.size()) return false;
        if (std::memcmp(pos_, literal.data(), literal.size()) != 0) return false;
        pos_ += literal.size();
        return true;
    }

    bool parseObject(JsonValue& out, int depth) {
        out.kind = JsonValue::Object;
        ++pos_;
        skipWhitespace();
        if (!atEnd() && *pos_ == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipWhitespace();
            if (atEnd() || *pos_ != '"') return fail("expected key");
            std::string name;
            if (!parseString(name)) return false;
            skipWhitespace();
            if (atEnd() || *pos_ != ':') return fail("expected ':'");
            ++pos_;
            skipWhitespace();
            JsonValue member;
            if (!parseValue(member, depth + 1)) return false;
            out.keys.push_back(std::move(name));
            out.items.push_back(std::move(member));
            skipWhitespace();
            if (!atEnd() && *pos_ == ',') {
                ++pos_;
                continue;
            }
            if (!atEnd() && *pos_ == '}') {
                ++pos_;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool parseArray(JsonValue& out, int depth) {
        out.kind = JsonValue::Array;
        ++pos_;
        skipWhitespace();
        if (!atEnd() && *pos_ == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipWhitespace();
            JsonValue element;
            if (!parseValue(element, depth + 1)) return false;
            out.items.push_back(std::move(element));
            skipWhitespace();
            if (!atEnd() && *pos_ == ',') {
                ++pos_;
                continue;
            }
            if (!atEnd() && *pos_ == ']') {
                ++pos_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads four hexadecimal digits at the position.
    bool readCode(unsigned& code) {
        if (end_ - pos_ < 4) return fail("bad \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(pos_[i]);
            if (d < 0) return fail("bad \\u escape");
            code = code * 16 + static_cast<unsigned>(d);
        }
        pos_ += 4;
        return true;
    }

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code <= 0xFFFF) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    bool parseString(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            if (atEnd()) return fail("unterminated string");
            const char c = *pos_++;
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) return fail("unterminated string");
            const char e = *pos_++;
            switch (e) {
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned code = 0;
                    if (!readCode(code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF && end_ - pos_ >= 6 && pos_[0] == '\\' && pos_[1] == 'u') {
                        pos_ += 2;
                        unsigned low = 0;
                        if (!readCode(low)) return false;
                        code = 0x10000 + (code - 0xD800) * 1024 + (low - 0xDC00);
                    }
                    appendUtf8(out, code);
                    break;
                }
                default: out.push_back(e); break;
            }
        }
    }

    bool parseNumber(JsonValue& out) {
        char buffer[41];
        const size_t n = std::min<size_t>(40, static_cast<size_t>(end_ - pos_));
        std::memcpy(buffer, pos_, n);
        buffer[n] = '\0';
        char* stop = nullptr;
        const double value = strtodC(buffer, &stop);
        if (stop == buffer) return fail("bad number");
        out.kind = JsonValue::Number;
        out.number = value;
        pos_ += (stop - buffer);
        return true;
    }

    const char* pos_;
    const char* end_;
    std::string error_;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != Object) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return &items[i];
    }
    return nullptr;
}

bool parseJson(std::string_view text, JsonValue& out, std::string& error) {
    out = JsonValue{};
    JsonReader reader(text);
    reader.skipWhitespace();
    if (!reader.parseValue(out, 0)) {
        error = reader.error();
        return false;
    }
    reader.skipWhitespace();
    if (!reader.atEnd()) {
        error = "trailing characters";
        return false;
    }
    return true;
}

bool JsonValue::parse(std::string_view text, JsonValue& out, std::string& error) {
    return parseJson(text, out, error);
}

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace ambient
