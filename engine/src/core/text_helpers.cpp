#include "core/text_helpers.h"

namespace daw {

namespace {

bool isSpaceForPunctuation(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool isAsciiPunctuation(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool isPunctuationOnly(std::string_view text) {
    bool seen = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isSpaceForPunctuation(c)) continue;
        if (!isAsciiPunctuation(c)) return false;
        seen = true;
    }
    return seen;
}

std::string trimWhitespace(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && isTrimmed(static_cast<unsigned char>(text[first]))) ++first;
    if (first == text.size()) return {};
    std::size_t last = text.size() - 1;
    while (isTrimmed(static_cast<unsigned char>(text[last]))) --last;
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace daw
