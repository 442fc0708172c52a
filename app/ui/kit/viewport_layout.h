#pragma once

#include <QSizeF>

// How the root viewport lays the app out in a window of W x H: never smaller than
// 640 x 400, scrolling where the window is smaller. An unbounded side is laid out as is.
struct MinViewportLayout {
  QSizeF childSize{};
  bool scrolls = false;
  bool horizontalRange = false;
  bool verticalRange = false;
};

constexpr double kMinViewportWidth = 640;
constexpr double kMinViewportHeight = 400;

MinViewportLayout minViewportLayout(double W, double H, bool bounded = true);
