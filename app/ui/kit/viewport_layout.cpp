#include "ui/kit/viewport_layout.h"

#include <algorithm>
#include <cmath>

MinViewportLayout minViewportLayout(double W, double H, bool bounded) {
  MinViewportLayout l;
  if (!bounded || std::isinf(W) || std::isinf(H) || (W >= kMinViewportWidth && H >= kMinViewportHeight)) {
    l.childSize = QSizeF(W, H);
    return l;
  }
  l.scrolls = true;
  l.childSize = QSizeF(std::max(W, kMinViewportWidth), std::max(H, kMinViewportHeight));
  l.horizontalRange = W < kMinViewportWidth;
  l.verticalRange = H < kMinViewportHeight;
  return l;
}
