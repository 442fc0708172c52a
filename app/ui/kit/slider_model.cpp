#include "ui/kit/slider_model.h"

#include <algorithm>
#include <cmath>

double QmSliderModel::clamp(double x) const { return std::clamp(x, min, std::max(min, max)); }

double QmSliderModel::snap(double x) const {
  if (step <= 0) return x;
  return clamp(min + std::round((x - min) / step) * step);
}

int QmSliderModel::divisions() const {
  if (step <= 0) return 0;
  const long n = std::lround((max - min) / step);
  return n > 0 ? int(n) : 0;
}

void QmSliderModel::setOwnerValue(double v) {
  if (!_dragging) _value = clamp(v);
}

void QmSliderModel::gestureStart() { _dragging = true; }

void QmSliderModel::change(double raw) {
  const bool inGesture = _dragging;
  const double s = snap(raw);
  _value = s;
  if (onChanged) onChanged(s);
  if (!inGesture) commit(s);
}

void QmSliderModel::gestureEnd(double raw) {
  _dragging = false;
  commit(snap(raw));
}

void QmSliderModel::commit(double v) {
  if (onChangeEnd) onChangeEnd(v);
  else if (onChanged) onChanged(v);
}
