#pragma once

// What the desktop asks of the look. Qt 6.4 offers no query for high contrast, the colour
// scheme or reduced motion, so these answer the studio's defaults (normal contrast, dark,
// motion allowed) unless the app or a test sets them.
class QmPlatformPrefs {
 public:
  enum class ColorScheme { dark, light };

  static bool highContrast();
  static void setHighContrast(bool on);
  static bool reducedMotion();
  static void setReducedMotion(bool on);
  static ColorScheme colorScheme();
};
