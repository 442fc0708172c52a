#pragma once

// The four corner radii every studio surface uses, applied to all four corners.
struct QmRadii {
  static constexpr double rSm = 3;      // small buttons, toggles, input fields, dropdowns, tooltips
  static constexpr double rMd = 4;      // pop-up and context menus, toasts
  static constexpr double rButton = 5;  // large buttons, the theme's filled and outlined buttons
  static constexpr double rLg = 8;      // dialogs
};
