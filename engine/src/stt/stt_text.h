#pragma once
// Byte-wise text tests used when tokens are joined into words. A byte of 0x80 or above (any
// part of a multi-byte UTF-8 character) is never whitespace or punctuation here.

#include <string_view>

namespace daw {

// True when the text holds at least one ASCII punctuation byte and nothing else but space, tab,
// line feed, carriage return, vertical tab or form feed.
bool isPunctuationOnly(std::string_view text);

}  // namespace daw
