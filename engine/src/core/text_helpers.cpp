#include "core/text_helpers.h"

namespace daw {

namespace {

bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string trimWhitespace(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && isTrimmed(static_cast<unsigned char>(text[first]))) ++first;
    if (first == text.size()) return {};
    std::size_t last = text.size() - 1;
    while (isTrimmed(static_cast<unsigned char>(text[last]))) --last;
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace daw
