#include "voicefx/engine/json_value.h"

#include "voicefx/engine/number_text.h"

#include <charconv>
#include <cmath>

namespace qm::voicefx::engine {
namespace {

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | ((code >> 12) & 0x0F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void writeNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += '0';
        return;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 9);
    out.append(buf, r.ptr);
}

}  // namespace

void JsonReader::skipSpaces() {
    while (pos < end && (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\r')) ++pos;
}

bool JsonReader::readLiteral(std::string_view word) {
    if (static_cast<std::size_t>(end - pos) < word.size() || std::string_view(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
}

bool JsonReader::readString(std::string& text) {
    if (pos >= end || *pos != '"') return false;
    ++pos;
    while (true) {
        // Copy the plain run up to the next quote or backslash in one go.
        const char* run = pos;
        while (pos < end && *pos != '"' && *pos != '\\') ++pos;
        text.append(run, pos);
        if (pos >= end) return false;
        if (*pos == '"') {
            ++pos;
            return true;
        }
        ++pos;  // backslash
        if (pos >= end) return false;
        const char c = *pos++;
        switch (c) {
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
            if (end - pos < 4) return false;
            // The four bytes convert up to the first one that is not a hex digit.
            unsigned code = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = hexValue(pos[i]);
                if (h < 0) break;
                code = code * 16 + static_cast<unsigned>(h);
            }
            pos += 4;
            appendUtf8(text, code);
            break;
        }
        default: text += c; break;
        }
    }
}

bool JsonReader::readValue(JsonValue& value, int depth) {
    if (depth > kMaxDepth || pos >= end) return false;
    switch (*pos) {
    case '"':
        value.kind = JsonValue::String;
        return readString(value.text);
    case '[': {
        value.kind = JsonValue::Array;
        ++pos;
        skipSpaces();
        if (pos < end && *pos == ']') {
            ++pos;
            return true;
        }
        while (true) {
            skipSpaces();
            value.items.emplace_back();
            if (!readValue(value.items.back(), depth + 1)) return false;
            skipSpaces();
            if (pos >= end) return false;
            const char c = *pos++;
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }
    case '{': {
        value.kind = JsonValue::Object;
        ++pos;
        skipSpaces();
        if (pos < end && *pos == '}') {
            ++pos;
            return true;
        }
        while (true) {
            skipSpaces();
            auto& member = value.members.emplace_back();
            if (!readString(member.first)) return false;
            skipSpaces();
            if (pos >= end || *pos != ':') return false;
            ++pos;
            skipSpaces();
            if (!readValue(member.second, depth + 1)) return false;
            skipSpaces();
            if (pos >= end) return false;
            const char c = *pos++;
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }
    case 't':
        value.kind = JsonValue::Bool;
        value.boolean = true;
        return readLiteral("true");
    case 'f':
        value.kind = JsonValue::Bool;
        return readLiteral("false");
    case 'n':
        return readLiteral("null");
    default: {
        const char* after = readNumberText(pos, end, value.number);
        if (after == pos) return false;
        value.kind = JsonValue::Number;
        pos = after;
        return true;
    }
    }
}

bool JsonValue::parse(std::string_view text, JsonValue& out) {
    JsonReader reader{text.data(), text.data() + text.size()};
    JsonValue value;
    reader.skipSpaces();
    if (!reader.readValue(value, 0)) return false;
    reader.skipSpaces();
    if (reader.pos != reader.end) return false;
    out = std::move(value);
    return true;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != Object) return nullptr;
    for (const auto& member : members)
        if (member.first == key) return &member.second;
    return nullptr;
}

double JsonValue::numberOr(std::string_view key, double fallback) const {
    const JsonValue* v = find(key);
    return v && v->kind == Number && std::isfinite(v->number) ? v->number : fallback;
}

void JsonValue::writeEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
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
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void JsonValue::dump(std::string& out) const {
    switch (kind) {
    case Bool: out += boolean ? "true" : "false"; break;
    case Number: writeNumber(out, number); break;
    case String: writeEscaped(out, text); break;
    case Array:
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            items[i].dump(out);
        }
        out += ']';
        break;
    case Object:
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i) out += ',';
            writeEscaped(out, members[i].first);
            out += ':';
            members[i].second.dump(out);
        }
        out += '}';
        break;
    default: out += "null"; break;
    }
}

std::string JsonValue::dump() const {
    std::string out;
    dump(out);
    return out;
}

std::string JsonValue::extraMembersText(std::initializer_list<std::string_view> known) const {
    std::string out;
    for (const auto& member : members) {
        bool isKnown = false;
        for (const auto k : known)
            if (k == member.first) {
                isKnown = true;
                break;
            }
        if (isKnown) continue;
        if (!out.empty()) out += ',';
        writeEscaped(out, member.first);
        out += ':';
        member.second.dump(out);
    }
    return out;
}

}  // namespace qm::voicefx::engine
