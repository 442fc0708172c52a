#pragma once
// Number text in the generator's files is always written and read with a '.' decimal point,
// whatever locale the host process (the Qt app sets one) has chosen.

namespace ambient {

double strtodC(const char* text, char** end);
// snprintf with the "C" locale; returns what snprintf returns.
int formatC(char* buffer, int size, const char* format, int precision, double value);

}  // namespace ambient
