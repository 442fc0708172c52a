#pragma once
// Byte-wise text helpers. A byte of 0x80 or above (any part of a multi-byte UTF-8 character) is
// never whitespace or punctuation here.

#include <string>
#include <string_view>

namespace daw {

// True when the text holds at least one ASCII punctuation byte and nothing else but space, tab,
// line feed, carriage return, vertical tab or form feed.
bool isPunctuationOnly(std::string_view text);

// The text without leading and trailing space, tab, carriage return and line feed.
std::string trimWhitespace(std::string_view text);

}  // namespace daw
