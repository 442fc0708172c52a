#include "voicefx/engine/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qm::voicefx::engine {
namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const char* readNumberText(const char* begin, const char* end, double& value) {
    const char* p = begin;
    // Like the C conversion, leading white space (in the classic locale's sense) is skipped.
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    double magnitude = 0.0;
    std::from_chars_result r{p, std::errc::invalid_argument};
    // "0x" counts as a hexadecimal prefix only when a hex digit (or a point and a hex digit)
    // follows; otherwise the conversion stops behind the "0".
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        (isHexDigit(p[2]) || (p[2] == '.' && end - p >= 4 && isHexDigit(p[3])))) {
        r = std::from_chars(p + 2, end, magnitude, std::chars_format::hex);
    } else if (p < end && *p != '+' && *p != '-') {
        r = std::from_chars(p, end, magnitude, std::chars_format::general);
    }
    // Out-of-range values convert to infinity or zero as the C conversion gives them.
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched here; re-read the exponent's sign to tell
        // overflow from underflow.
        bool underflow = false;
        for (const char* q = p; q < r.ptr; ++q)
            if ((*q == 'e' || *q == 'E' || *q == 'p' || *q == 'P') && q + 1 < r.ptr && q[1] == '-') underflow = true;
        magnitude = underflow ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return begin;
    }
    value = negative ? -magnitude : magnitude;
    return r.ptr;
}

float narrowToFloat(double value) {
    if (std::fabs(value) > std::numeric_limits<float>::max())
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
    return static_cast<float>(value);
}

}  // namespace qm::voicefx::engine
