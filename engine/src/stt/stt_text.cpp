#include "stt/stt_text.h"

namespace daw {

namespace {

bool isSpaceForPunctuation(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool isAsciiPunctuation(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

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

}  // namespace daw
