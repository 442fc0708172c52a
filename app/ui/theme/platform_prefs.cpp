#include "ui/theme/platform_prefs.h"

namespace {
bool g_highContrast = false;
bool g_reducedMotion = false;
}  // namespace

bool QmPlatformPrefs::highContrast() { return g_highContrast; }
void QmPlatformPrefs::setHighContrast(bool on) { g_highContrast = on; }
bool QmPlatformPrefs::reducedMotion() { return g_reducedMotion; }
void QmPlatformPrefs::setReducedMotion(bool on) { g_reducedMotion = on; }
QmPlatformPrefs::ColorScheme QmPlatformPrefs::colorScheme() { return ColorScheme::dark; }
