#pragma once
// Byte-wise text helpers. A byte of 0x80 or above (any part of a multi-byte UTF-8 character) is
// never whitespace or punctuation here.

#include "stt/stt_text.h"

#include <string>
#include <string_view>

namespace daw {

// The text without leading and trailing space, tab, carriage return and line feed.
std::string trimWhitespace(std::string_view text);

}  // namespace daw
