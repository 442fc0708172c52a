#pragma once
// Text helpers for protocol words, header values and configuration keys, which compare in ASCII
// whatever the process locale; bytes outside A-Z (UTF-8 included) are kept as they are.

#include <string>
#include <string_view>

namespace qm {

inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace qm
