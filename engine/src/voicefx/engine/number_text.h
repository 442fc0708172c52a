#pragma once
// Reads a number the way the C library's string-to-double conversion does in the classic
// locale (leading white space, optional sign, decimal or 0x hexadecimal forms, inf, infinity and
// nan words), but from a bounded range, with no terminating zero byte needed, and independent of
// the process locale.

namespace qm::voicefx::engine {

// Converts the longest number at the start of [begin, end). Returns the position behind it, or
// begin when nothing converts (value untouched then).
const char* readNumberText(const char* begin, const char* end, double& value);

// The nearest float, with values beyond the float range becoming an infinity of their sign (a
// plain conversion of such a value is undefined).
float narrowToFloat(double value);

}  // namespace qm::voicefx::engine
