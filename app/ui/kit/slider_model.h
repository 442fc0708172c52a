#pragma once

#include <functional>

// The rules of QmSlider without the painting: snapping to whole steps from min, the shown
// value, and which callbacks a change reaches.
class QmSliderModel {
 public:
  double min = 0;
  double max = 1;
  double step = 0;  // 0 or less: continuous
  std::function<void(double)> onChanged{};
  std::function<void(double)> onChangeEnd{};  // none: onChanged takes the commit too

  double value() const { return _value; }
  bool dragging() const { return _dragging; }

  double clamp(double x) const;
  double snap(double x) const;
  int divisions() const;  // 0 = continuous

  // The owner's value; ignored during a drag so echoes cannot make the thumb jump.
  void setOwnerValue(double v);
  void gestureStart();
  void change(double raw);
  void gestureEnd(double raw);

 private:
  void commit(double v);
  double _value = 0;
  bool _dragging = false;
};
