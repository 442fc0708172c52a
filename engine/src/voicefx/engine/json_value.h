#pragma once
// The voice effects engine's own small JSON value, with its lenient reader and compact writer.
// Presets, the modulation matrix document and the voice effect commands are read with it. The
// reader's leniencies (numbers as the C conversion takes them, unknown escapes kept as the
// byte, repeated keys kept) are part of the documents' format.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::voicefx::engine {

struct JsonValue {
    enum Kind : int { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    int kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // document order; keys may repeat

    // Reads one whole document: spaces, a value, spaces, then the end of the text.
    static bool parse(std::string_view text, JsonValue& out);

    // The value of the first member with exactly this key; nullptr for a non-object.
    const JsonValue* find(std::string_view key) const;
    // The first member's number when it exists, is a number and is finite; else the fallback.
    double numberOr(std::string_view key, double fallback) const;

    // Appends the compact JSON text ("%.9g" numbers, a non-finite number as 0).
    void dump(std::string& out) const;
    std::string dump() const;
    static void writeEscaped(std::string& out, std::string_view text);

    JsonValue copy() const { return *this; }

    // Every member whose key is not among the known keys, in document order, as "key":value
    // joined by ','; empty when there is none.
    std::string extraMembersText(std::initializer_list<std::string_view> known) const;

    bool operator==(const JsonValue&) const = default;
};

// A cursor over a text. Values nested deeper than kMaxDepth below the top value are refused.
struct JsonReader {
    static constexpr int kMaxDepth = 32;

    const char* pos;
    const char* end;

    bool readValue(JsonValue& value, int depth);
    bool readString(std::string& text);
    bool readLiteral(std::string_view word);
    void skipSpaces();
};

}  // namespace qm::voicefx::engine
