#pragma once
// The ambient generator's own small JSON reader. Style files and plan documents are read with
// it so that malformed input always ends in one short English reason, and so that duplicate
// member names keep the order the file gives (the first one wins on lookup).

#include <string>
#include <string_view>
#include <vector>

namespace ambient {

struct JsonValue {
    enum Kind : int { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    int kind = Null;
    bool boolean = false;
    double number = 0.0;  // 0 unless kind is Number: some readers take it without checking
    std::string text;     // empty unless kind is String
    std::vector<JsonValue> items;   // array elements, or object member values
    std::vector<std::string> keys;  // object member names, parallel to items

    bool isObject() const { return kind == Object; }
    bool isArray() const { return kind == Array; }
    bool isNumber() const { return kind == Number; }
    bool isString() const { return kind == String; }
    bool isBool() const { return kind == Bool; }

    // The first member whose name has exactly these bytes; nullptr for non-objects.
    const JsonValue* find(std::string_view key) const;

    // Reads exactly one JSON value from the whole text (whitespace around it allowed).
    static bool parse(std::string_view text, JsonValue& out, std::string& error);
};

bool parseJson(std::string_view text, JsonValue& out, std::string& error);

// The text as a quoted JSON string: quote, backslash, tab, line feed and carriage return as
// two-character escapes, other control bytes as \u00XX, every other byte unchanged.
std::string jsonEscape(std::string_view text);

}  // namespace ambient
