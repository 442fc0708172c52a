#include "ambient/c_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace ambient {
namespace {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches this thread to the C locale for the scope of one call.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(uselocale(cLocale())) {}
    ~ScopedCLocale() { uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace

double strtodC(const char* text, char** end) {
    return strtod_l(text, end, cLocale());
}

int formatC(char* buffer, int size, const char* format, int precision, double value) {
    ScopedCLocale scope;
    return std::snprintf(buffer, static_cast<size_t>(size), format, precision, value);
}

}  // namespace ambient
